#include "session/connection.h"
