/*
 * Sets up what the probe's subcommands share. ParseOptions fills Options from the command line,
 * and OpenReader turns them into an opened PstClass, calling Detect only for a type or encryption
 * left unset and copying the chosen settings into theApp as well as into the reader. SettingsOf
 * rebuilds run settings from such a reader, and StandardLoad hands them to LoadStandardIndex
 * through CaptureBoxes, which catches message boxes into the error line. InitEnvironment belongs
 * before a run and CleanupEnvironment after it: the first swaps theApp's temporary path for a
 * fresh folder, and the second empties and removes that folder and puts the old path back.
 */
#include "probe_common.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/msgbox.h"
#include "reader/pst_class.h"

namespace probe {

// Path of the folder InitEnvironment made; it stays empty when none was made, and then
// CleanupEnvironment does nothing beyond clearing the running flag.
static std::string g_tempRoot;
static CString g_tempBefore;  // the temporary folder before InitEnvironment

// Every element from argv[0] on is examined alike. The first argument not starting with "--"
// becomes the file, and any later one, like any unknown option, goes to rest in order. For
// example, "a.pst --type ansi --x b" gives file a.pst, the ANSI type and rest {"--x", "b"}.
bool ParseOptions(int argc, char** argv, Options* out) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // the value again; it returns null when the option is the last argument.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "error: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--type") {
      const char* v = value("--type");
      if (!v) return false;
      if (std::strcmp(v, "ansi") == 0)
        out->pstType = PST_TYPE_ANSI;
      else if (std::strcmp(v, "unicode") == 0)
        out->pstType = PST_TYPE_UNICODE;
      else {
        std::fprintf(stderr, "error: unknown --type '%s'\n", v);
        return false;
      }
    } else if (a == "--encryption") {
      const char* v = value("--encryption");
      if (!v) return false;
      // The encryption is stored as the index of the matching name, so "high" gives 2; when no
      // name matches, it stays -1 and parsing fails.
      static const char* const kNames[] = {"none", "compressible", "high", "deflect"};
      out->encryption = -1;
      for (int k = 0; k < 4; ++k)
        if (std::strcmp(v, kNames[k]) == 0) out->encryption = k;
      if (out->encryption < 0) {
        std::fprintf(stderr, "error: unknown --encryption '%s'\n", v);
        return false;
      }
    } else if (out->file.empty() && a.rfind("--", 0) != 0) {
      out->file = a;
    } else {
      out->rest.push_back(a);
    }
  }
  if (out->file.empty()) {
    std::fprintf(stderr, "error: no PST file given\n");
    return false;
  }
  return true;
}

Detection Detect(const std::string& path) {
  Detection d;
  PstClass reader;
  int err = 0;
  if (!reader.OpenPstFile(CString(path), &err)) {
    d.error = "cannot open " + path + ": " + std::strerror(err);
    return d;
  }
  try {
    if (!reader.CheckHeader()) {
      d.error = "Unable to get file information. Please select it manually.";
      return d;
    }
    d.version = reader.DetectFileVersion();
    // Encryption is asked for only when the version is known; otherwise it keeps its default of 4,
    // outside 0..3.
    if (d.version == PST_VERSION_ANSI || d.version == PST_VERSION_UNICODE)
      d.encryption = reader.DetectEncryption(d.version);
  } catch (const std::exception& e) {
    // A read that throws still reaches Close below, with the error recorded.
    d.error = std::string("cannot read ") + path + ": " + e.what();
  }
  reader.Close();
  return d;
}

const char* VersionName(int version) {
  switch (version) {
    case PST_VERSION_ANSI: return "ANSI";
    case PST_VERSION_UNICODE: return "UNICODE";
    default: return "UNKNOWN";
  }
}

const char* EncryptionName(int encryption) {
  switch (encryption) {
    case ENCRYPTION_NONE: return "NONE";
    case ENCRYPTION_COMPRESSIBLE: return "COMPRESSIBLE";
    case ENCRYPTION_HIGH: return "HIGH";
    case ENCRYPTION_DEFLECT: return "DEFLECT";
    default: return "UNKNOWN";
  }
}

std::unique_ptr<PstClass> OpenReader(const Options& opt) {
  int type = opt.pstType;
  int enc = opt.encryption;
  // Detection runs only when the type or the encryption was not given, and a given value is never
  // overridden by what it finds.
  if (type == 0 || enc < 0) {
    Detection d = Detect(opt.file);
    if (!d.error.empty()) {
      std::fprintf(stderr, "error: %s\n", d.error.c_str());
      return nullptr;
    }
    if (type == 0) {
      if (d.version == PST_VERSION_ANSI)
        type = PST_TYPE_ANSI;
      else if (d.version == PST_VERSION_UNICODE)
        type = PST_TYPE_UNICODE;
      else {
        std::fprintf(stderr, "error: Unable to detect file version, please select file settings manually.\n");
        return nullptr;
      }
    }
    // An unknown encoding selects no encryption, as Auto Detect does.
    if (enc < 0) enc = (d.encryption >= 0 && d.encryption <= 3) ? d.encryption : ENCRYPTION_NONE;
  }
  RunSettings settings;
  settings.nPstType = type;
  settings.nEncryption = enc;
  settings.bNonEnglishChars = theApp.m_bNonEnglishChars;
  settings.bPlainTextPart = theApp.m_bPlainTextPart;
  std::unique_ptr<PstClass> reader = MakeReader(settings);
  theApp.m_nPstType = type;
  theApp.m_nEncryption = enc;
  theApp.m_strPstFilePath = CString(opt.file);
  // If opening fails, the reader is released here and null is returned.
  if (!reader->Open(CString(opt.file))) {
    std::fprintf(stderr, "error: cannot open %s\n", opt.file.c_str());
    return nullptr;
  }
  return reader;
}

RunSettings SettingsOf(const PstClass& reader, int mode, bool align) {
  RunSettings settings;
  settings.nPstType = reader.PstType();
  settings.nEncryption = reader.Encryption();
  // RunSettings takes the alignment flag as 1 or 0.
  settings.bHandleAlignment = align ? 1 : 0;
  settings.nRecoveryMode = mode;
  settings.bNonEnglishChars = reader.NonEnglishChars();
  settings.bPlainTextPart = reader.PlainTextPart();
  return settings;
}

bool CaptureBoxes(const std::function<ScanResult()>& run, std::string* error) {
  // A loader's message box becomes part of the one error line.
  std::string box;
  // The handler answers every box with OK and keeps only the text of the last box shown; the
  // previous handler is put back once run returns.
  MessageBoxHandler previous = plat::SetMessageBoxHandler([&box](const MessageBoxRequest& req) {
    box = req.text.ToUtf8();
    return IDOK;
  });
  const ScanResult result = run();
  plat::SetMessageBoxHandler(previous);
  // On failure the line is the failed step, or "stopped" when no step is named, followed by the
  // box text: step STEP with box TEXT gives "STEP: TEXT".
  if (result.outcome == ScanOutcome::kReady) return true;
  *error = result.failedStep ? result.failedStep : "stopped";
  if (!box.empty()) *error += ": " + box;
  return false;
}

bool StandardLoad(PstClass& reader, std::string* error) {
  RecoverySink quiet;
  // A Standard run without alignment handling; the sink's results are not used afterwards.
  const RunSettings settings = SettingsOf(reader, RECOVERY_MODE_STANDARD, false);
  return CaptureBoxes([&] { return LoadStandardIndex(reader, settings, quiet); }, error);
}

bool FileCheckLine(PstClass& reader, std::string* line) {
  std::string why;
  const bool readable = reader.StillReadable(&why);
  *line = readable ? "file: readable" : "file: can no longer be read: " + why;
  return readable;
}

void InitEnvironment() {
  // Every box's text goes to standard error. A Yes/No box, as the low four bits of its type tell,
  // is answered Yes and any other box OK, so a run never waits for input.
  plat::SetMessageBoxHandler([](const MessageBoxRequest& req) {
    std::fprintf(stderr, "%s\n", req.text.ToUtf8().c_str());
    return (req.type & 0xF) == MB_YESNO ? IDYES : IDOK;
  });
  // mkdtemp needs a writable, NUL-terminated template ending in XXXXXX, so the string is copied
  // into a vector; the template is appended directly onto the user temp path.
  std::string tmpl = CPellitonApp::GetUserTempPath().ToUtf8() + "pst-probe-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // If no folder can be made, theApp's temporary path and g_tempBefore are left as they are, and
  // g_tempRoot stays empty.
  if (mkdtemp(buf.data())) {
    g_tempRoot = buf.data();
    g_tempBefore = theApp.m_strTempPath;
    theApp.m_strTempPath = CString(g_tempRoot);
  }
  theApp.SetProcessRunning(1);
}

void CleanupEnvironment() {
  theApp.SetProcessRunning(0);
  if (g_tempRoot.empty()) return;
  // The work folder is emptied first, because rmdir removes only an empty folder.
  theApp.ClearWorkFolder();
  ::rmdir(g_tempRoot.c_str());
  // A test that runs on in this process must not find its temporary folder gone.
  theApp.m_strTempPath = g_tempBefore;
  g_tempRoot.clear();
}

}  // namespace probe
