#include "session/dialogue.h"
