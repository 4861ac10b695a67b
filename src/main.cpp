/*
 * Hands the arguments to the agent's main and returns its result.
 */
#include "agent/main_commands.hpp"

int main(int argc, char** argv) { return mendrel::agent::main(argc, argv); }
