#include "session/imap_quote.h"
