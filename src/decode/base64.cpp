#include "decode/base64.h"
