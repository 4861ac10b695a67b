#pragma once

namespace mendrel::agent {

// The process entry: parses the command line and runs the command.
int main(int argc, char** argv);

}  // namespace mendrel::agent
