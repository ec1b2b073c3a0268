#include "session/list_replies.h"
