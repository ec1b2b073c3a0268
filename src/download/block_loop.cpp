#include "download/block_loop.h"
