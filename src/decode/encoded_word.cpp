#include "decode/encoded_word.h"
