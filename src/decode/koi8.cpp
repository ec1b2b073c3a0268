#include "decode/koi8.h"
