// Random server output for the readers' robustness tests: pieces of real replies (a FETCH opening,
// item names, literal announcements, status lines, brackets, quotes, line ends) and stray bytes,
// joined in random order.
#pragma once

#include <random>
#include <string>

// Up to 39 pieces; one in five is a random byte instead of a piece.
std::string randomReply(std::mt19937& random);
