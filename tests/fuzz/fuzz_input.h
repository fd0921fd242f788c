// What the fuzz targets share: writing an input to a scratch file, and opening an input
// as a whole PST file (the first byte picks the reader, bit 0: ANSI, and the encoding
// setting, bits 1-2; the rest is the file) with a Standard run over it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#ifdef FUZZ_WHOLE_PST
#include "platform/app_core.h"
#include "platform/msgbox.h"
#include "probe_common.h"
#include "probe_tree.h"
#include "reader/pst_class.h"
#endif

namespace fuzzinput {

inline bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

#ifdef FUZZ_WHOLE_PST
// The probe's environment and the scratch file an input is written to.
struct WholePst {
  std::string file;
  explicit WholePst(const char* name) {
    probe::InitEnvironment();
    // The loaders' message boxes would flood the output.
    plat::SetMessageBoxHandler([](const MessageBoxRequest&) { return IDOK; });
    file = theApp.GetWorkFolderPath().ToUtf8() + name;
  }
  ~WholePst() {
    std::remove(file.c_str());
    probe::CleanupEnvironment();
  }

  // The reader after a Standard run over the input; null when the run fails.
  std::unique_ptr<PstClass> Open(const uint8_t* data, size_t size) const {
    if (size < 1) return nullptr;
    const bool ansi = data[0] & 1;
    if (!WriteAll(file, data + 1, size - 1)) std::abort();
    std::unique_ptr<PstClass> reader = MakePstReader(ansi);
    reader->SetPstType(ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    reader->SetEncryption((data[0] >> 1) & 3);
    theApp.m_nPstType = reader->PstType();
    theApp.m_nEncryption = reader->Encryption();
    theApp.m_strPstFilePath = CString(file.c_str());
    if (!reader->Open(CString(file.c_str()))) std::abort();
    std::string error;
    if (!probe::RunStandard(*reader, &error)) return nullptr;
    return reader;
  }
};
#endif

}  // namespace fuzzinput
