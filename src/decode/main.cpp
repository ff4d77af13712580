// glintwell-decode: the worker process the program decodes every opened file in.
#include "image/GWDecodeWorker.h"

int main(int argc, char** argv) { return gw::runDecodeWorker(argc, argv); }
