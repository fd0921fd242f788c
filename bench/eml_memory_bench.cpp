// Peak memory of writing a message with one large attachment: a generated PST with one
// message and one attachment of the given size (default 40 MiB) is written by pst-probe
// emls and pst-probe attach in child processes, and each child's peak resident set
// (getrusage) is set against the attachment's size. The same file without the attachment
// gives the program's own baseline.
//
// usage: eml_memory_bench [ATTACHMENT_BYTES] [WORK_DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs argv; the child's peak resident set in KiB, -1 when it failed.
long PeakKiB(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

bool Generate(const std::string& out, long long attachmentSize) {
  const std::string cmd = "python3 '" PST_PROJECT_ROOT
                          "/../shared/tools/make_big_pst.py' -q --messages 1 --folders 1"
                          " --body-size 64 --attachment-every " +
                          std::string(attachmentSize ? "1" : "0") + " --attachment-size " +
                          std::to_string(attachmentSize ? attachmentSize : 1) + " '" + out + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long long size = argc > 1 ? std::atoll(argv[1]) : 40LL * 1024 * 1024;
  const std::string work = argc > 2 ? argv[2] : "/tmp/eml_memory_bench";
  if (std::system(("mkdir -p '" + work + "/out'").c_str()) != 0) return 1;
  const std::string big = work + "/big.pst", small = work + "/small.pst";
  if (!Generate(big, size) || !Generate(small, 0)) {
    std::fprintf(stderr, "cannot generate the files\n");
    return 1;
  }
  const std::string probe = PST_PROBE_PATH;
  const long base = PeakKiB({probe, "emls", small, work + "/out"});
  const long eml = PeakKiB({probe, "emls", big, work + "/out"});
  const long utf8 = PeakKiB({probe, "emls", big, work + "/out", "--utf8"});
  // The generator's one message is the first in its folder: NID 0x200024.
  const long attach = PeakKiB({probe, "attach", big, "200024", "1", work + "/out/attachment.bin"});
  const double mib = 1024.0 * 1024.0;
  std::printf("attachment %.1f MiB\n", size / mib);
  std::printf("baseline (no attachment)  peak %8.1f MiB\n", base / 1024.0);
  for (auto [what, kib] : {std::pair<const char*, long>{"eml", eml}, {"eml --utf8", utf8}, {"attach", attach}}) {
    if (kib < 0) {
      std::printf("%-25s failed\n", what);
      continue;
    }
    std::printf("%-25s peak %8.1f MiB = %.2f x attachment (%.2f x above the baseline)\n", what, kib / 1024.0,
                kib * 1024.0 / size, (kib - base) * 1024.0 / size);
  }
  const bool within = eml > 0 && utf8 > 0 && attach > 0 && eml * 1024.0 < 3.0 * size && attach * 1024.0 < 3.0 * size;
  std::printf("%s 3 x the attachment's size\n", within ? "within" : "NOT within");
  return within ? 0 : 2;
}
