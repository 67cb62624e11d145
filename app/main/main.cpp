#include "app/shell/run.h"

int main(int argc, char** argv) { return vemra::app::run(argc, argv); }
