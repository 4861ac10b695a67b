#include "agent/main.hpp"

int main(int argc, char** argv) { return mendrel::agent::main(argc, argv); }
