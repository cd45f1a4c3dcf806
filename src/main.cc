#include <unistd.h>

#include "driver.h"

int main(int argc, char** argv) {
  return pathclear::run(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
