// glintwell-decode: the worker process the program decodes every opened file in.
#include "decode/DecodeWorker.h"
#include "image/GWDecodeRequests.h"

int main(int argc, char** argv) { return gw::runDecodeWorker(argc, argv, gw::decodeRequests::handle); }
