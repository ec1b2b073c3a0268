#include "session/imap_reply.h"
