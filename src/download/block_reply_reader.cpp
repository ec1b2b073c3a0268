#include "download/block_reply_reader.h"
