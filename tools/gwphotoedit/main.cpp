// The one-photo editing mode on its own, for trying a host's file contract by hand and for
// the end-to-end tests:
//   gwphotoedit --photo-edit --input IN [--adjustment-in ADJ] --output OUT.tiff --adjustment-out ADJ.json
#include "screens/extension/GWPhotoLibraryExtension.h"

int main(int argc, char** argv) { return gw::runPhotoLibraryExtension(argc, argv); }
