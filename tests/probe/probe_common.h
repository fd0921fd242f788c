// Shared set-up of the probe's subcommands: options, the reader chosen as Auto Detect
// would choose it, a private work folder, and message boxes printed to standard error.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "reader/pst_class.h"
#include "recovery/recovery_run.h"

namespace probe {

struct Options {
  std::string file;
  int pstType = 0;                // PST_TYPE_*; 0 = as Auto Detect finds it
  int encryption = -1;            // ENCRYPTION_*; -1 = as Auto Detect finds it
  std::vector<std::string> rest;  // other arguments, for the subcommand
};

// Parses FILE [--type ansi|unicode] [--encryption none|compressible|high|deflect] [...].
// Returns false (after printing one error line) on a bad command line.
bool ParseOptions(int argc, char** argv, Options* out);

// What Auto Detect finds for a file.
struct Detection {
  int version = PST_VERSION_UNKNOWN;  // PST_VERSION_*
  int encryption = 4;                 // 0..3, else unknown
  std::string error;                  // set when the file cannot be examined
};
Detection Detect(const std::string& path);

const char* VersionName(int version);
const char* EncryptionName(int encryption);

// Creates the reader for the options (detecting what is not given), copies the settings
// into it and opens the file. Prints one error line and returns null on failure.
std::unique_ptr<PstClass> OpenReader(const Options& opt);

// The run settings of a reader made by OpenReader, for a run in that mode.
RunSettings SettingsOf(const PstClass& reader, int mode, bool align);

// Runs run with message boxes caught. On failure returns false with *error set to one
// line: the step that failed and the text of the message box it showed, if any.
bool CaptureBoxes(const std::function<ScanResult()>& run, std::string* error);

// The first steps of a Standard run (LoadStandardIndex): header, node B-tree, spill file,
// block B-tree. On failure returns false with *error set as by CaptureBoxes.
bool StandardLoad(PstClass& reader, std::string* error);

// The check a folder click in the window makes of the file (PstClass::StillReadable), as
// the last line of tree, list and items prints it: "file: readable", or "file: can no
// longer be read: REASON". Whether the file still reads.
bool FileCheckLine(PstClass& reader, std::string* line);

// Installs the message-box handler (text to stderr) and a fresh private work folder.
void InitEnvironment();
// Removes the work folder made by InitEnvironment.
void CleanupEnvironment();

}  // namespace probe
