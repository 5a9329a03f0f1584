// vordaq: the command-line client. Everything is in Run().
#include "cli.h"

int main(int argc, char** argv) {
    return vcli::Run(argc, argv);
}
