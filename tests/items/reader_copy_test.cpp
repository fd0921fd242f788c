// A reader's copy (one per Save thread) shares the loaded node list, NID order and block
// index with its source instead of holding them again, gives every item as the source
// does, and still shares them after loading every item: a read path that changed them
// would give each thread a whole copy again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pst_class_internals.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "probe/probe_tree.h"
#include "reader/built_store.h"
#include "reader/reference_samples.h"
#include "support/test_paths.h"

TEST(ReaderCopy, SharesTheLoadedIndexAndGivesTheSameItems) {
  probe::InitEnvironment();
  size_t compared = 0;
  for (const std::string& sample : refsamples::Samples()) {
    SCOPED_TRACE(sample);
    std::string error;
    std::unique_ptr<PstClass> reader = probe::OpenStandard(testpaths::SharedPstDir() + "/" + sample, &error);
    if (!reader) continue;
    std::unique_ptr<PstClass> copy = reader->OpenCopy();
    ASSERT_TRUE(copy);
    auto shares = [&] {
      EXPECT_EQ(copy->Nodes().data(), reader->Nodes().data());
      EXPECT_EQ(copy->Nodes().size(), reader->Nodes().size());
      EXPECT_TRUE(copy->Index().SharesEntriesWith(reader->Index()));
      EXPECT_TRUE(copy->Index() == reader->Index());
    };
    shares();
    std::vector<UINT64> nids;
    for (const NodeRecord& n : reader->Nodes())
      if (PstClass::GetNidType(n.nid) == 0x04) nids.push_back(n.nid);
    for (UINT64 nid : nids) {
      std::string fromSource, fromCopy, sourceError, copyError;
      const bool sourceLoaded = probe::DescribeItem(*reader, nid, &fromSource, &sourceError);
      const bool copyLoaded = probe::DescribeItem(*copy, nid, &fromCopy, &copyError);
      EXPECT_EQ(copyLoaded, sourceLoaded) << std::hex << nid;
      EXPECT_EQ(fromCopy, fromSource) << std::hex << nid;
      EXPECT_EQ(copyError, sourceError) << std::hex << nid;
      ++compared;
    }
    shares();
    // A change made through either stays with it.
    const size_t nodes = reader->Nodes().size();
    PstClassInternals::Nodes(*copy).push_back(NodeRecord());
    PstClassInternals::Index(*copy).Assign(kIndexEndKey, 0);
    EXPECT_EQ(reader->Nodes().size(), nodes);
    EXPECT_FALSE(copy->Index().SharesEntriesWith(reader->Index()));
    EXPECT_TRUE(reader->Index().Frozen());
    EXPECT_NE(reader->Index().Find(kIndexEndKey)->record, 0u);
  }
  EXPECT_GT(compared, 100u);
  probe::CleanupEnvironment();
}

// A copy made after any mode's run lists what its source lists and loads every listed
// item as its source does: the run's whole loaded state went into the copy. (Advanced and
// Deep load more than the Standard index: the rebuilt node list, the Deep hits and the
// blocks a Deep load uses.)
TEST(ReaderCopy, ListsAndLoadsWhatItsSourceDoesAfterEachMode) {
  const struct {
    const char* file;
    int mode;
  } cases[] = {
      {"tika__testPST.pst", RECOVERY_MODE_ADVANCED},      {"tika__testPST.pst", RECOVERY_MODE_DEEP},
      {"pstsdk__test_ansi.pst", RECOVERY_MODE_ADVANCED},  {"pstsdk__test_ansi.pst", RECOVERY_MODE_DEEP},
      {"ruby-msg__msgInMsg.pst", RECOVERY_MODE_ADVANCED}, {"ruby-msg__msgInMsg.pst", RECOVERY_MODE_DEEP},
  };
  probe::InitEnvironment();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.mode == RECOVERY_MODE_DEEP ? " deep" : " advanced"));
    probe::Options opt;
    opt.file = testpaths::SharedPstDir() + "/" + c.file;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    ASSERT_TRUE(reader);
    probe::RunOptions run;
    run.mode = c.mode;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*reader, run, &error)) << error;
    std::unique_ptr<PstClass> copy = reader->OpenCopy();
    ASSERT_TRUE(copy);

    const std::string list = probe::RecoveredList(*reader, run);
    EXPECT_EQ(probe::RecoveredList(*copy, run), list);
    size_t rows = 0;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      const std::string id = line.substr(0, line.find('\t'));
      const bool deep = !id.empty() && id[0] == '@';
      const UINT64 value = std::strtoull(id.c_str() + (deep ? 1 : 0), nullptr, 16);
      std::string fromSource, fromCopy, sourceError, copyError;
      const bool sourceLoaded = deep ? probe::DescribeDeepItem(*reader, value, &fromSource, &sourceError)
                                     : probe::DescribeItem(*reader, value, &fromSource, &sourceError);
      const bool copyLoaded = deep ? probe::DescribeDeepItem(*copy, value, &fromCopy, &copyError)
                                   : probe::DescribeItem(*copy, value, &fromCopy, &copyError);
      EXPECT_EQ(copyLoaded, sourceLoaded) << id;
      EXPECT_EQ(fromCopy, fromSource) << id;
      EXPECT_EQ(copyError, sourceError) << id;
      ++rows;
    }
    EXPECT_GT(rows, 0u);
    copy.reset();
    reader->Close();
  }
  probe::CleanupEnvironment();
}

namespace {

// A store of one message whose subject names the store.
bool WriteStoreNamed(const std::string& path, const std::string& name, pstbuild::Format format) {
  pstbuild::PstBuilder b(OptionsFor(format));
  pstbuild::Folder inbox;
  inbox.name = "Inbox";
  pstbuild::Message m;
  m.props = {pstbuild::PropString(0x001A, "IPM.Note"), pstbuild::PropString(0x0037, "Subject of " + name),
             pstbuild::PropString(0x1000, "Body of " + name)};
  inbox.messages.push_back(m);
  b.Root().subfolders.push_back(inbox);
  return b.WriteFile(path);
}

UINT64 FirstMessage(const PstClass& reader) {
  for (const NodeRecord& n : reader.Nodes())
    if (PstClass::GetNidType(n.nid) == 0x04) return n.nid;
  return 0;
}

}  // namespace

// A copy reads the file its source opened, whatever the file's name names by then:
// another PST moved into its place is not read as this one's, and a pipe put there does
// not keep the copy waiting for a writer.
TEST(ReaderCopy, ReadsTheFileItsSourceOpenedNotWhatItsNameNamesLater) {
  probe::InitEnvironment();
  char folder[] = "/tmp/reader-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/store.pst";
  const std::string other = std::string(folder) + "/other.pst";
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe in its place" : "another store in its place");
    ASSERT_TRUE(WriteStoreNamed(path, "the first store", pstbuild::Format::Unicode));
    std::string error;
    std::unique_ptr<PstClass> reader = probe::OpenStandard(path, &error);
    ASSERT_TRUE(reader) << error;
    const UINT64 nid = FirstMessage(*reader);
    ASSERT_NE(nid, 0u);
    std::string fromSource, sourceError;
    ASSERT_TRUE(probe::DescribeItem(*reader, nid, &fromSource, &sourceError)) << sourceError;
    ASSERT_NE(fromSource.find("Subject of the first store"), std::string::npos) << fromSource;

    ASSERT_EQ(::unlink(path.c_str()), 0);
    if (pipe) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      // Of the same length, so that only its bytes tell it from the first.
      ASSERT_TRUE(WriteStoreNamed(other, "the other store", pstbuild::Format::Unicode));
      struct stat st = {};
      ASSERT_EQ(::stat(other.c_str(), &st), 0);
      ASSERT_EQ(static_cast<UINT64>(st.st_size), reader->PstFile().GetLength());
      ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    }
    std::future<std::unique_ptr<PstClass>> opening =
        std::async(std::launch::async, [&reader] { return reader->OpenCopy(); });
    if (opening.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      // A copy that waits for the pipe's writer: one comes, so that the test can end.
      const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      opening.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the copy waited for a writer of what the file's name names";
      reader.reset();
      ::unlink(path.c_str());
      break;
    }
    std::unique_ptr<PstClass> copy = opening.get();
    ASSERT_TRUE(copy);
    std::string fromCopy, copyError;
    EXPECT_TRUE(probe::DescribeItem(*copy, nid, &fromCopy, &copyError)) << copyError;
    EXPECT_EQ(fromCopy, fromSource);
    copy.reset();
    reader.reset();
    ::unlink(path.c_str());
  }
  ::unlink(other.c_str());
  ::rmdir(folder);
  probe::CleanupEnvironment();
}
