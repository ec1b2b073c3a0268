#include "session/message_list.h"
