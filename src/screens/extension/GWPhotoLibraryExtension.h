#pragma once
// The one-photo editing mode's entry, for the program's command line:
//   glintwell --photo-edit --input IN [--adjustment-in ADJ] --output OUT.tiff --adjustment-out ADJ.json
// The window carries "Cancel" and "Save Changes"; a host may also write "finish" or "cancel"
// lines to the program's standard input. Saving writes OUT.tiff and ADJ.json, prints "done"
// and exits 0; cancelling writes nothing and exits 1; a photo under 800 x 600 exits 134
// after its alert; an unreadable photo exits 3, a failed render 4, bad arguments 2 (also
// when two of the files are one).
#include <optional>
#include <string>

#include "screens/extension/PhotoEditingViewController.h"

namespace gw {

inline constexpr const char* kGWPhotoEditArgument = "--photo-edit";

// Whether the command line asks for the editing mode.
bool isPhotoLibraryExtensionCommandLine(int argc, char** argv);
// The host's files, or nothing when an argument is missing, unknown or repeated.
std::optional<GWPhotoEditingInput> parsePhotoLibraryExtensionArguments(int argc, char** argv);
// Why the host's files cannot be used as given, or nothing: the photo, the TIFF and the record
// must be three files (one written over another would be lost), and neither result a folder.
std::optional<std::string> photoEditingPathsClash(const GWPhotoEditingInput& input);
// Runs the mode to its end and answers the exit status. Call it first thing from main: it
// gives the mode its own cache folder (so its cleanup never empties the standalone
// program's entity store) and makes the application object when there is none.
int runPhotoLibraryExtension(int& argc, char** argv);

}  // namespace gw
