// Saving checked folders without a window: names made from PST text, the folders made
// below the chosen one (never through a link, never over what was there), and whole
// saves of a built store with hostile names, a damaged item, a Stop and Deep hits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/pst_class_internals.h"
#include "recovery/save_folders.h"
#include "export/writer_fixture.h"
#include "items/item_records.h"
#include "platform/sanitizers.h"
#include "platform/whole_file.h"
#include "probe/probe_common.h"
#include "probe/probe_modes.h"
#include "probe/probe_tree.h"
#include "reader/built_store.h"
#include "reader/pst_class.h"
#include "support/pst_builder.h"
#include "support/bounded_child.h"
#include "support/hostile_items.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/support/saved_files.h"

using savedfiles::Entries;
using savedfiles::FileCount;
using savedfiles::ReadAll;
using savefolders::CheckedFolder;
using savefolders::FolderMaker;
using savefolders::FolderStep;
using savefolders::NameSet;
using savefolders::SaveResult;

namespace {

// Whether the file system of folder makes unnamed files, where items written ahead of their
// names go into files of their own (else through the work folder's file).
bool MakesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  plat::PendingFile file;
  const bool made = plat::OpenUnnamed(fd, &file);
  if (made) ::close(file.fd);
  ::close(fd);
  return made;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const void* Key(int n) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(n)); }

std::vector<FolderStep> Path(std::initializer_list<std::pair<int, const char*>> steps) {
  std::vector<FolderStep> path;
  for (const auto& s : steps) path.push_back(FolderStep{Key(s.first), CString(s.second)});
  return path;
}

// Every folder of a tree, checked, in pre-order: as the main window collects them.
// deepHits: the folders below the top are the Deep list's "Lost & Found".
std::vector<CheckedFolder> CheckedTree(const std::vector<probe::TreeLine>& tree, bool deepHits = false) {
  std::vector<CheckedFolder> folders;
  std::vector<FolderStep> path;
  int key = 0;
  for (const probe::TreeLine& line : tree) {
    path.resize(static_cast<size_t>(line.depth));
    path.push_back(FolderStep{Key(++key), CString(line.name)});
    CheckedFolder folder;
    folder.path = path;
    folder.nodeIndex = line.index;
    folder.deepHits = deepHits && line.depth > 0;
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace

// ---- names ----

TEST(SaveNames, SubjectsAndLabelsBecomeOneBoundedName) {
  struct Case {
    std::u16string in;
    const char* stem;
    const char* folder;
  } cases[] = {
      {u"Quarterly report", "Quarterly report", "Quarterly report"},
      {u"../x", "_x", "_x"},
      {u"../../etc/passwd", "_.._etc_passwd", "_.._etc_passwd"},
      {u"a/b", "a_b", "a_b"},
      {u"a\\b", "a_b", "a_b"},
      {u"\x0001\x0002tab\there\r\n", "__tab_here__", "__tab_here__"},
      {u"", "Untitled", "Folder"},
      {u"..", "Untitled", "Folder"},
      {u" . ", "Untitled", "Folder"},
      {u"Re: what? <now>", "Re_ what_ _now_", "Re_ what_ _now_"},
      {u"x\u202Egpj.exe", "x_gpj.exe", "x_gpj.exe"},
      {u"отчёт", "отчёт", "отчёт"},
      {u"/////", "_____", "_____"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.in).ToUtf8());
    EXPECT_EQ(savefolders::ItemStemFor(CString(c.in)), CString(c.stem));
    EXPECT_EQ(savefolders::FolderNameFor(CString(c.in)), CString(c.folder));
  }
  // Long text is cut between characters within the bound, leaving room for a counter
  // and an extension below the file system's 255 bytes.
  const std::u16string longs[] = {std::u16string(1000, u'a'), std::u16string(300, u'é'), std::u16string(300, u'語')};
  for (const std::u16string& s : longs) {
    const std::string stem = savefolders::ItemStemFor(CString(s)).ToUtf8();
    SCOPED_TRACE(stem);
    EXPECT_LE(stem.size(), savefolders::kMaxStemBytes);
    EXPECT_GE(stem.size(), savefolders::kMaxStemBytes - 3);
    EXPECT_EQ(CString(stem).ToUtf8(), stem) << "cut inside a character";
    EXPECT_LE((stem + " (99999).eml").size(), 255u);
  }
}

TEST(SaveNames, TheStoreFolderTheDeepLabelAndTheExtensions) {
  const struct {
    const char* path;
    const char* name;
  } tops[] = {
      {"/data/mail/Outlook.pst", "Outlook"}, {"/data/a.b.ost", "a.b"}, {"/data/noext", "noext"}, {"/data/.pst", "pst"},
      {"relative.pst", "relative"},          {"/data/x/", "Folder"},
  };
  for (const auto& t : tops) {
    SCOPED_TRACE(t.path);
    EXPECT_EQ(savefolders::TopFolderNameFor(CString(t.path)), CString(t.name));
  }
  const struct {
    const char* label;
    const char* bare;
  } labels[] = {
      {"Lost & Found[12]", "Lost & Found"},
      {"Lost & Found[0]", "Lost & Found"},
      {"Lost & Found", "Lost & Found"},
      {"Inbox [x]", "Inbox [x]"},
      {"Name[]", "Name"},
      {"a[1]b", "a[1]b"},
  };
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    EXPECT_EQ(savefolders::LabelWithoutCount(CString(l.label)), CString(l.bare));
  }
  const struct {
    int32_t kind;
    const char* ext;
  } kinds[] = {
      {ITEM_KIND_NOTE, ".eml"},    {ITEM_KIND_APPOINTMENT, ".ics"}, {ITEM_KIND_CONTACT, ".vcf"},
      {ITEM_KIND_JOURNAL, ".eml"}, {ITEM_KIND_STICKY_NOTE, ".eml"}, {ITEM_KIND_TASK, ".eml"},
      {ITEM_KIND_OTHER, ".eml"},   {ITEM_KIND_REPORT, ".eml"},      {ITEM_KIND_NONE, ".eml"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    EXPECT_STREQ(savefolders::ExtensionFor(k.kind), k.ext);
  }
}

TEST(SaveNames, DuplicatesGetACounterWhateverTheirCase) {
  NameSet names;
  std::vector<std::string> made;
  auto make = [&](const CString& name) {
    made.push_back(name.ToUtf8());
    return NameSet::kMade;
  };
  EXPECT_EQ(names.Take(CString("Hello"), CString(".eml"), make), CString("Hello.eml"));
  EXPECT_EQ(names.Take(CString("Hello"), CString(".eml"), make), CString("Hello (2).eml"));
  EXPECT_EQ(names.Take(CString("HELLO"), CString(".eml"), make), CString("HELLO (3).eml"));
  EXPECT_EQ(names.Take(CString("Hello (2)"), CString(".eml"), make), CString("Hello (2) (2).eml"));
  // Another extension is another name.
  EXPECT_EQ(names.Take(CString("Hello"), CString(".vcf"), make), CString("Hello.vcf"));
  // Names taken in this set are never offered to the file system again.
  EXPECT_EQ(made, (std::vector<std::string>{"Hello.eml", "Hello (2).eml", "HELLO (3).eml", "Hello (2) (2).eml",
                                            "Hello.vcf"}));

  // What the file system already holds is passed over; a failure ends the search.
  NameSet other;
  auto existing = [](const CString& name) { return name == "Taken.eml" ? NameSet::kExists : NameSet::kMade; };
  EXPECT_EQ(other.Take(CString("Taken"), CString(".eml"), existing), CString("Taken (2).eml"));
  EXPECT_EQ(other.Take(CString("Full"), CString(".eml"), [](const CString&) { return NameSet::kFailed; }), CString());
  EXPECT_EQ(other.Take(CString("Always"), CString(".eml"), [](const CString&) { return NameSet::kExists; }), CString());
}

TEST(SaveNames, NamesMadeFromOtherStemsMeetIgnoringCase) {
  // Each row is taken in turn in one set; a name another stem made, in any case, is passed over.
  const struct {
    const char* stem;
    const char* ext;
    const char* name;
  } rows[] = {
      {"Foo", ".eml", "Foo.eml"},
      {"FOO (3)", ".eml", "FOO (3).eml"},
      {"foo", ".eml", "foo (2).eml"},
      {"Foo", ".eml", "Foo (4).eml"},          // "foo (3).eml" is FOO (3)'s
      {"foo (2)", ".eml", "foo (2) (2).eml"},  // "foo (2).eml" is the second Foo's
      {"foo (4)", ".EML", "foo (4) (2).EML"},  // extensions meet ignoring case too
      {"foo (4)", ".vcf", "foo (4).vcf"},
      {"Note", ".eml", "Note.eml"},
      {"NOTE.EML", "", "NOTE.EML (2)"},  // a folder beside a file
      {"x (0)", ".eml", "x (0).eml"},    // no counter makes these
      {"x (01)", ".eml", "x (01).eml"},
      {"x", ".eml", "x.eml"},
      {"x", ".eml", "x (2).eml"},
  };
  NameSet names;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.stem) + r.ext);
    EXPECT_EQ(names.Take(CString(r.stem), CString(r.ext), [](const CString&) { return NameSet::kMade; }),
              CString(r.name));
  }
  // Another scope (folder) has names of its own.
  EXPECT_EQ(names.Take(Key(1), CString("Foo"), CString(".eml"), [](const CString&) { return NameSet::kMade; }),
            CString("Foo.eml"));
}

TEST(SaveNames, TheCountersKeptAreBoundedWhateverTheItems) {
  NameSet names;
  auto make = [](const CString&) { return NameSet::kMade; };
  const size_t stems = NameSet::kMaxStems + 5000;
  for (size_t i = 0; i < stems; ++i) {
    CString stem;
    stem.Format("subject %zu", i);
    ASSERT_EQ(names.Take(stem, CString(".eml"), make), stem + ".eml");
  }
  EXPECT_EQ(names.StemsKept(), NameSet::kMaxStems);
  // The stems met last keep their counters.
  EXPECT_EQ(names.Take(CString("SUBJECT 20000"), CString(".eml"), make), CString("SUBJECT 20000 (2).eml"));
}

TEST(SaveNames, EqualNamesCostOneTryEachWithoutALimit) {
  // Each name tried is counted: the tries grow with the items, not with their square.
  const struct {
    const char* what;
    int equal;       // items of one subject
    int taken;       // names "Untitled (k).eml" that something else holds, k = 2..taken+1
    bool explicit_;  // items whose own subject is "Untitled (k)", met in between
  } cases[] = {
      {"equal names only", 150000, 0, false},
      {"names held by others", 20000, 500, false},
      {"subjects that look like counters", 20000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NameSet names;
    long long tries = 0;
    auto make = [&](const CString& name) {
      ++tries;
      const std::string n = name.ToUtf8();
      for (int k = 2; k <= c.taken + 1; ++k)
        if (n == "Untitled (" + std::to_string(k) + ").eml") return NameSet::kExists;
      return NameSet::kMade;
    };
    int items = 0;
    CString last;
    for (int i = 0; i < c.equal; ++i) {
      last = names.Take(CString("Untitled"), CString(".eml"), make);
      ++items;
      if (c.explicit_ && i % 2 == 0) {
        CString own;
        own.Format("Untitled (%d)", i + 3);
        EXPECT_FALSE(names.Take(own, CString(".eml"), make).IsEmpty());
        ++items;
      }
    }
    ASSERT_FALSE(last.IsEmpty());
    // The last of them took the first name no other item or file holds.
    if (!c.explicit_) {
      CString expected;
      expected.Format("Untitled (%d).eml", c.equal + c.taken);
      EXPECT_EQ(last, expected);
    }
    EXPECT_LE(tries, 2LL * items + c.taken);
  }
}

// ---- folders ----

TEST(FolderMaker, HostileLabelsStayInsideTheChosenFolder) {
  wtest::TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0700), 0);
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp / "dest")));
  const struct {
    std::vector<FolderStep> path;
    const char* current;
  } steps[] = {
      {Path({{1, "Outlook"}, {2, "../../outside"}}), "Outlook/_.._outside"},
      {Path({{1, "Outlook"}, {2, "../../outside"}, {3, "a/b"}}), "Outlook/_.._outside/a_b"},
      {Path({{1, "Outlook"}, {2, "../../outside"}, {3, "a/b"}, {4, "\x01\x1b[31m"}}), "Outlook/_.._outside/a_b/__[31m"},
      {Path({{1, "Outlook"}, {5, ""}}), "Outlook/Folder"},
      {Path({{1, "Outlook"}, {5, ""}, {6, ".."}}), "Outlook/Folder/Folder"},
      {Path({{1, "Outlook"}, {7, "."}}), "Outlook/Folder (2)"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.current);
    ASSERT_TRUE(maker.EnterFolder(s.path));
    EXPECT_EQ(maker.CurrentPath(), CString(s.current));
    EXPECT_EQ(maker.AddFile(CString("../item"), CString(".eml"), "item"), CString("_item.eml"));
  }
  EXPECT_EQ(maker.TopPath(), CString("Outlook"));
  EXPECT_EQ(Entries(tmp / "outside"), std::set<std::string>{});
  EXPECT_EQ(
      Entries(tmp.path()),
      (std::set<std::string>{
          "dest/", "outside/", "dest/Outlook/", "dest/Outlook/_.._outside/", "dest/Outlook/_.._outside/_item.eml",
          "dest/Outlook/_.._outside/a_b/", "dest/Outlook/_.._outside/a_b/_item.eml",
          "dest/Outlook/_.._outside/a_b/__[31m/", "dest/Outlook/_.._outside/a_b/__[31m/_item.eml",
          "dest/Outlook/Folder/", "dest/Outlook/Folder/_item.eml", "dest/Outlook/Folder/Folder/",
          "dest/Outlook/Folder/Folder/_item.eml", "dest/Outlook/Folder (2)/", "dest/Outlook/Folder (2)/_item.eml"}));
  EXPECT_EQ(ReadAll(tmp / "dest/Outlook/Folder (2)/_item.eml"), "item");
}

TEST(FolderMaker, WhatWasThereIsNeitherEnteredNorReused) {
  wtest::TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0700), 0);
  // A link where the store's folder would go, and a folder of an earlier save.
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "dest/Outlook").c_str()), 0);
  ASSERT_EQ(mkdir((tmp / "dest/Outlook (2)").c_str(), 0700), 0);
  WriteText(tmp / "dest/Outlook (2)/Hello.eml", "earlier");

  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp / "dest")));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "Outlook"}})));
  EXPECT_EQ(maker.TopPath(), CString("Outlook (3)"));
  EXPECT_EQ(maker.AddFile(CString("Hello"), CString(".eml"), "new"), CString("Hello.eml"));
  EXPECT_EQ(Entries(tmp / "outside"), std::set<std::string>{});
  EXPECT_EQ(ReadAll(tmp / "dest/Outlook (2)/Hello.eml"), "earlier");
  EXPECT_EQ(ReadAll(tmp / "dest/Outlook (3)/Hello.eml"), "new");
}

TEST(FolderMaker, SiblingsWithOneNameAndFilesBesideFolders) {
  wtest::TempDir tmp;
  const std::string source = "x";
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp.path())));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}})));
  // A message "Note" in the store's folder, then a folder labelled "Note.eml" beside it.
  EXPECT_EQ(maker.AddFile(CString("Note"), CString(".eml"), source), CString("Note.eml"));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {2, "Note.eml"}})));
  EXPECT_EQ(maker.CurrentPath(), CString("store/Note.eml (2)"));
  // Two folders of one name (one in another case) are two folders.
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {3, "Inbox"}})));
  EXPECT_EQ(maker.AddFile(CString("a"), CString(".eml"), source), CString("a.eml"));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {4, "INBOX"}})));
  EXPECT_EQ(maker.CurrentPath(), CString("store/INBOX (2)"));
  EXPECT_EQ(maker.AddFile(CString("a"), CString(".eml"), source), CString("a.eml"));
  // Back in a folder met before: the same folder, and its names are still known.
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {3, "Inbox"}})));
  EXPECT_EQ(maker.CurrentPath(), CString("store/Inbox"));
  EXPECT_EQ(maker.AddFile(CString("A"), CString(".eml"), source), CString("A (2).eml"));
  // The longest stem with a counter still makes a file.
  const CString longest(std::string(savefolders::kMaxStemBytes, 'x'));
  EXPECT_EQ(maker.AddFile(longest, CString(".eml"), source), longest + ".eml");
  EXPECT_EQ(maker.AddFile(longest, CString(".eml"), source), longest + " (2).eml");
  EXPECT_EQ(Entries(tmp.path()).size(), 10u);
}

TEST(FolderMaker, AReservedNameFoundTakenGivesTheNextFreeOne) {
  wtest::TempDir tmp;
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp.path())));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}})));
  FolderMaker::NewFile first = maker.ReserveFile(CString("a"), CString(".eml"));
  FolderMaker::NewFile second = maker.ReserveFile(CString("a"), CString(".eml"));
  EXPECT_EQ(first.pending.fd, -1);
  EXPECT_EQ(first.name, CString("a.eml"));
  EXPECT_EQ(second.name, CString("a (2).eml"));
  ASSERT_TRUE(FolderMaker::Make(second));
  ASSERT_TRUE(FolderMaker::Make(first));
  // Made and being written, the files have no name yet.
  EXPECT_EQ(write(first.pending.fd, "1", 1), 1);
  EXPECT_EQ(write(second.pending.fd, "2", 1), 1);
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"store/"}));
  // Something else writes into the folder between the reservation and the naming.
  WriteText(tmp / "store/a.eml", "other");
  WriteText(tmp / "store/a (3).eml", "other");
  EXPECT_TRUE(FolderMaker::Finish(second, true));
  EXPECT_TRUE(FolderMaker::Finish(first, true));
  EXPECT_EQ(second.name, CString("a (2).eml"));
  EXPECT_EQ(first.name, CString("a (4).eml"));
  EXPECT_EQ(ReadAll(tmp / "store/a.eml"), "other");
  EXPECT_EQ(ReadAll(tmp / "store/a (3).eml"), "other");
  EXPECT_EQ(ReadAll(tmp / "store/a (4).eml"), "1");
  EXPECT_EQ(ReadAll(tmp / "store/a (2).eml"), "2");
}

// Names taken in folders entered earlier, in turns between them (as a save that reads a
// group of folders' items in file order takes them), are the names each folder gives
// when its items are named one folder after the other; a folder let go is not closed
// while its reserved files hold it.
TEST(FolderMaker, NamesTakenInTurnsBetweenFoldersAreEachFolderOwn) {
  wtest::TempDir tmp;
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp.path())));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {2, "Inbox"}})));
  FolderMaker::Place inbox = maker.CurrentPlace();
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {3, "Sent"}})));
  const FolderMaker::Place sent = maker.CurrentPlace();
  const struct {
    const FolderMaker::Place* place;
    const char* stem;
    const char* name;
  } turns[] = {
      {&inbox, "Hello", "Hello.eml"},     {&sent, "hello", "hello.eml"},  {&sent, "Hello", "Hello (2).eml"},
      {&inbox, "HELLO", "HELLO (2).eml"}, {&inbox, "Other", "Other.eml"}, {&sent, "Other", "Other.eml"},
  };
  std::vector<FolderMaker::NewFile> files;
  for (const auto& t : turns) {
    files.push_back(maker.ReserveFileIn(*t.place, CString(t.stem), CString(".eml")));
    EXPECT_EQ(files.back().name, CString(t.name)) << t.stem;
  }
  inbox = FolderMaker::Place();
  for (FolderMaker::NewFile& f : files) {
    ASSERT_TRUE(FolderMaker::Make(f));
    EXPECT_EQ(write(f.pending.fd, "x", 1), 1);
    EXPECT_TRUE(FolderMaker::Finish(f, true));
  }
  EXPECT_EQ(Entries(tmp.path()),
            (std::set<std::string>{"store/", "store/Inbox/", "store/Sent/", "store/Inbox/Hello.eml",
                                   "store/Inbox/HELLO (2).eml", "store/Inbox/Other.eml", "store/Sent/hello.eml",
                                   "store/Sent/Hello (2).eml", "store/Sent/Other.eml"}));
}

// A file written before its folder and name were known (parked in the chosen folder) takes
// its name below the folder reserved for it, as a file made there would, the next free one
// when something took its name meanwhile; one not named leaves nothing anywhere.
TEST(FolderMaker, AParkedFileIsNamedInItsFolderWithoutACopy) {
  wtest::TempDir tmp;
  if (!MakesUnnamedFiles(tmp.path())) GTEST_SKIP() << "this file system makes no unnamed files";
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp.path())));
  plat::PendingFile early, late, dropped;
  ASSERT_TRUE(maker.Park(&early));
  ASSERT_TRUE(maker.Park(&late));
  ASSERT_TRUE(maker.Park(&dropped));
  EXPECT_EQ(write(early.fd, "early", 5), 5);
  EXPECT_EQ(write(late.fd, "late", 4), 4);
  EXPECT_EQ(write(dropped.fd, "gone", 4), 4);
  struct stat before {};
  ASSERT_EQ(fstat(early.fd, &before), 0);
  // Folders are made and names taken after the files were written.
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}, {2, "Inbox"}})));
  FolderMaker::NewFile first = maker.ReserveFile(CString("a"), CString(".eml"));
  FolderMaker::NewFile second = maker.ReserveFile(CString("a"), CString(".eml"));
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"store/", "store/Inbox/"}));
  WriteText(tmp / "store/Inbox/a (2).eml", "other");
  EXPECT_TRUE(FolderMaker::FinishParked(first, early));
  EXPECT_TRUE(FolderMaker::FinishParked(second, late, true));
  EXPECT_EQ(early.fd, -1);
  EXPECT_EQ(late.fd, -1);
  EXPECT_EQ(first.name, CString("a.eml"));
  EXPECT_EQ(second.name, CString("a (3).eml"));
  EXPECT_EQ(ReadAll(tmp / "store/Inbox/a.eml"), "early");
  EXPECT_EQ(ReadAll(tmp / "store/Inbox/a (2).eml"), "other");
  EXPECT_EQ(ReadAll(tmp / "store/Inbox/a (3).eml"), "late");
  // The very file that was written, not a copy of it.
  struct stat named {};
  ASSERT_EQ(stat((tmp / "store/Inbox/a.eml").c_str(), &named), 0);
  EXPECT_EQ(named.st_ino, before.st_ino);
  // A parked file closed unnamed, and one with no name to take, leave nothing.
  ::close(dropped.fd);
  plat::PendingFile unreserved;
  ASSERT_TRUE(maker.Park(&unreserved));
  FolderMaker::NewFile none;
  EXPECT_FALSE(FolderMaker::FinishParked(none, unreserved));
  EXPECT_EQ(unreserved.fd, -1);
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"store/", "store/Inbox/", "store/Inbox/a.eml",
                                                        "store/Inbox/a (2).eml", "store/Inbox/a (3).eml"}));
}

TEST(FolderMaker, AnEmptyOrUnwrittenFileIsNotLeft) {
  wtest::TempDir tmp;
  FolderMaker maker;
  ASSERT_TRUE(maker.Open(CString(tmp.path())));
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}})));
  EXPECT_EQ(maker.AddFile(CString("a"), CString(".eml"), ""), CString());
  FolderMaker::NewFile file = maker.CreateFile(CString("b"), CString(".eml"));
  ASSERT_GE(file.pending.fd, 0);
  ASSERT_EQ(write(file.pending.fd, "part", 4), 4);
  // Finished after another folder became current: it still goes from its own folder.
  ASSERT_TRUE(maker.EnterFolder(Path({{2, "other"}})));
  EXPECT_FALSE(FolderMaker::Finish(file, false));
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"store/", "other/"}));
  // A name once given is not given again, also when its file went.
  ASSERT_TRUE(maker.EnterFolder(Path({{1, "store"}})));
  EXPECT_EQ(maker.AddFile(CString("b"), CString(".eml"), "whole"), CString("b (2).eml"));
  EXPECT_EQ(ReadAll(tmp / "store/b (2).eml"), "whole");

  FolderMaker nowhere;
  EXPECT_FALSE(nowhere.Open(CString(tmp / "missing")));
  EXPECT_FALSE(nowhere.EnterFolder(Path({{1, "store"}})));
  EXPECT_EQ(nowhere.CreateFile(CString("a"), CString(".eml")).pending.fd, -1);
  EXPECT_FALSE(nowhere.Open(CString(tmp / "store/b (2).eml")));
}

// ---- whole saves ----

namespace {

using namespace pstbuild;

Message Item(const char* cls, const std::string& subject) {
  Message m;
  m.props.push_back(PropString(0x001A, cls));
  m.props.push_back(PropString(0x0037, subject));
  m.props.push_back(PropString(0x1000, "body of " + subject));
  return m;
}

Message Contact(const std::string& name) {
  Message m = Item("IPM.Contact", name);
  m.props.push_back(PropString(0x3001, name));
  m.props.push_back(PropString(0x3003, "jane@example.com"));
  return m;
}

Folder NamedFolder(const std::string& name, std::vector<Message> messages, std::vector<Folder> subfolders = {}) {
  Folder f;
  f.name = name;
  f.messages = std::move(messages);
  f.subfolders = std::move(subfolders);
  return f;
}

// The store of a built image, after a Standard run, as the Save command finds it.
std::unique_ptr<PstClass> OpenBuilt(const std::string& file, Format format = Format::Unicode) {
  probe::Options opt;
  opt.file = file;
  opt.pstType = format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
  opt.encryption = ENCRYPTION_COMPRESSIBLE;
  std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
  std::string error;
  if (reader && !probe::RunStandard(*reader, &error)) {
    ADD_FAILURE() << error;
    reader.reset();
  }
  return reader;
}

const std::string kLongSubject(400, 'L');

// The run a save reports to, without a window: what it logs and shows, the progress
// pairs (position, range), and Stop once stopAt items were counted.
class SaveWatcher : public RunContext {
 public:
  void Log(const char* line) override { log.push_back(line); }
  void Status(const CString& text) override { status.push_back(text.ToUtf8()); }
  void ProgressRange(INT64 upper) override {
    total = upper;
    progress.emplace_back(0, upper);
  }
  void Progress(INT64 pos) override {
    progress.emplace_back(pos, total);
    if (onProgress) onProgress(pos);
    if (pos == stopAt) Stop();
  }
  std::vector<std::string> log, status;
  std::vector<std::pair<INT64, INT64>> progress;
  INT64 total = -1;
  INT64 stopAt = -1;
  std::function<void(INT64)> onProgress;
};

// A built store with hostile folder names and subjects, duplicates, a contact, an
// appointment and one message whose data block the block index no longer lists.
class SavedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    PstBuilder b(OptionsFor(Format::Unicode));
    b.Root().subfolders.push_back(
        NamedFolder("Inbox",
                    {Item("IPM.Note", "Hello"), Item("IPM.Note", "Hello"), Item("IPM.Note", "Hello"),
                     Item("IPM.Note", "../../escape"), Item("IPM.Note", "a/b"), Item("IPM.Note", "ctl\x01\x02"),
                     Item("IPM.Note", ""), Item("IPM.Note", kLongSubject), Contact("Jane Doe"),
                     Item("IPM.Appointment", "Lunch"), Item("IPM.Note", "damaged")},
                    {NamedFolder("../evil", {Item("IPM.Note", "inside")})}));
    b.Root().subfolders.push_back(NamedFolder("a/b", {Item("IPM.Task", "task")}));
    b.Root().subfolders.push_back(NamedFolder("Same", {Item("IPM.Note", "one")}));
    b.Root().subfolders.push_back(NamedFolder("Same", {Item("IPM.Note", "two")}));
    b.Root().subfolders.push_back(NamedFolder("two\r\nlines", {Item("IPM.Note", "x")}));
    std::vector<uint8_t> image = b.Build();
    const uint32_t damaged = b.Root().subfolders[0].messages.back().nid;
    for (const WrittenNode& n : b.Nodes()) {
      if (n.nid == damaged) {
        ASSERT_TRUE(DropBlockFromBbt(image, n.bidData, Format::Unicode));
      }
    }
    ASSERT_TRUE(WriteFile(tmp / "store.pst", image));
    ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);

    probe::InitEnvironment();
    reader = OpenBuilt(tmp / "store.pst");
    ASSERT_TRUE(reader);
    options.work = theApp.GetWorkFolderPath();
    workBefore = Entries(options.work.ToUtf8());
  }
  void TearDown() override {
    reader.reset();
    probe::CleanupEnvironment();
  }

  // Every folder of the tree, checked, in pre-order: as the main window collects them.
  std::vector<CheckedFolder> AllFolders() { return CheckedTree(probe::FolderTree(*reader, "store")); }

  // Stopped through its run once stopAt items were counted (never when -1).
  SaveResult Save(const std::vector<CheckedFolder>& folders, INT64 stopAt = -1) {
    run.stopAt = stopAt;
    return savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
  }

  wtest::TempDir tmp;
  std::unique_ptr<PstClass> reader;
  savefolders::SaveOptions options;
  std::set<std::string> workBefore;
  SaveWatcher run;
  std::vector<std::string>& log = run.log;
  std::vector<std::pair<INT64, INT64>>& progress = run.progress;
};

}  // namespace

TEST_F(SavedStore, EveryCheckedFolderAndItemLandsBelowTheChosenFolder) {
  const SaveResult result = Save(AllFolders());
  EXPECT_EQ(result.end, SaveResult::kCompleted);
  EXPECT_EQ(result.saved, 15);
  // The item whose property block is gone is no row of its folder's listing (its summary
  // cannot be read): the Save saves and counts what the listing shows.
  EXPECT_EQ(result.failed, 0);
  EXPECT_EQ(result.topFolder, CString("store"));
  const std::string top = "store/Top of Personal Folders/";
  const std::string inbox = top + "Inbox/";
  const std::set<std::string> expected = {"store.pst",
                                          "dest/",
                                          "dest/store/",
                                          "dest/" + top,
                                          "dest/" + inbox,
                                          "dest/" + inbox + "Hello.eml",
                                          "dest/" + inbox + "Hello (2).eml",
                                          "dest/" + inbox + "Hello (3).eml",
                                          "dest/" + inbox + "_.._escape.eml",
                                          "dest/" + inbox + "a_b.eml",
                                          "dest/" + inbox + "ctl__.eml",
                                          "dest/" + inbox + "Untitled.eml",
                                          "dest/" + inbox + std::string(savefolders::kMaxStemBytes, 'L') + ".eml",
                                          "dest/" + inbox + "Jane Doe.vcf",
                                          "dest/" + inbox + "Lunch.ics",
                                          "dest/" + inbox + "_evil/",
                                          "dest/" + inbox + "_evil/inside.eml",
                                          "dest/" + top + "a_b/",
                                          "dest/" + top + "a_b/task.eml",
                                          "dest/" + top + "Same/",
                                          "dest/" + top + "Same/one.eml",
                                          "dest/" + top + "Same (2)/",
                                          "dest/" + top + "Same (2)/two.eml",
                                          "dest/" + top + "two__lines/",
                                          "dest/" + top + "two__lines/x.eml"};
  EXPECT_EQ(Entries(tmp.path()), expected);

  // Each file is its item as its writer makes it; three of one subject are three files.
  for (const char* name : {"Hello.eml", "Hello (2).eml", "Hello (3).eml"}) {
    const std::string eml = ReadAll(tmp / ("dest/" + inbox + name));
    EXPECT_NE(eml.find("Subject: Hello\r\n"), std::string::npos) << name;
    EXPECT_NE(eml.find("multipart/mixed"), std::string::npos) << name;
  }
  EXPECT_EQ(ReadAll(tmp / ("dest/" + inbox + "Jane Doe.vcf")).rfind("BEGIN:VCARD\r\n", 0), 0u);
  EXPECT_EQ(ReadAll(tmp / ("dest/" + inbox + "Lunch.ics")).rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_NE(ReadAll(tmp / ("dest/" + top + "a_b/task.eml")).find("Subject: task\r\n"), std::string::npos);

  // The unlisted item is not tried; nothing is left in the work folder.
  size_t skipped = 0;
  for (const std::string& line : log) skipped += line.rfind("Unable to save item \"", 0) == 0;
  EXPECT_EQ(skipped, 0u);
  EXPECT_NE(std::find(log.begin(), log.end(), "Saving items of Inbox folder...."), log.end());
  EXPECT_NE(std::find(run.status.begin(), run.status.end(), "Saving items of Inbox folder...."), run.status.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Saving items of two  lines folder...."), log.end());
  for (const std::string& line : log) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_EQ(Entries(options.work.ToUtf8()), workBefore);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(INT64{0}, INT64{16}));
  EXPECT_EQ(progress.back(), std::make_pair(INT64{16}, INT64{16}));
  EXPECT_EQ(savefolders::ClosingText(result), CString("Saving process completed for selected folders. Items saved: 15, "
                                                      "items saved incomplete: 0, items failed: 0."));
}

// The folders of a group are all entered before their items are taken in file order (the
// builder writes each folder's subfolders' items before its own): each folder's log line
// still comes before its own items and the lines come in folder order, and while an item is
// counted the status names its folder, on one thread as on several.
TEST_F(SavedStore, EachFolderIsLoggedBeforeItsItemsInFolderOrder) {
  const std::string top = "Saving items of store folder....", pf = "Saving items of Top of Personal Folders folder....",
                    inbox = "Saving items of Inbox folder....", evil = "Saving items of ../evil folder....",
                    ab = "Saving items of a/b folder....", same = "Saving items of Same folder....",
                    lines = "Saving items of two  lines folder....";
  // A log line, or "# " and the status shown when an item was counted.
  std::vector<std::string> expected = {top,  pf,          inbox, evil,        "# " + evil, ab,          "# " + ab,
                                       same, "# " + same, same,  "# " + same, lines,       "# " + lines};
  for (int k = 0; k < 11; ++k) expected.push_back("# " + inbox);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string dest = tmp / ("dest" + std::to_string(threads));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    options.threads = threads;
    PstClass* source = reader.get();
    options.openReader = [source] { return source->OpenCopy(); };
    SaveWatcher watcher;
    watcher.onProgress = [&watcher](INT64) { watcher.log.push_back("# " + watcher.status.back()); };
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, AllFolders(), CString(dest), options, watcher);
    EXPECT_EQ(result.end, SaveResult::kCompleted);
    EXPECT_EQ(watcher.log, expected);
  }
}

// Two folders whose items lie between each other's in the file, each folder's chain running
// down the file (newest first): their items are taken in one pass over the file, not one
// folder after the other, and each folder still gets all its own items.
TEST(SaveOrder, FoldersWhoseChainsRunDownTheFileAreReadInOnePass) {
  wtest::TempDir tmp;
  PstBuilder b(OptionsFor(Format::Unicode));
  std::vector<Message> items;
  for (int k = 0; k < 8; ++k) items.push_back(Item("IPM.Note", "item " + std::to_string(k)));
  b.Root().subfolders.push_back(NamedFolder("A", items));
  b.Root().subfolders.push_back(NamedFolder("B", {}));
  ASSERT_TRUE(WriteFile(tmp / "store.pst", b.Build()));
  ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
  probe::InitEnvironment();
  {
    std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst");
    ASSERT_TRUE(reader);
    int64_t folderA = -1, folderB = -1;
    for (const probe::TreeLine& line : probe::FolderTree(*reader, "store")) {
      if (line.name == "A") folderA = line.index;
      if (line.name == "B") folderB = line.index;
    }
    ASSERT_GE(folderA, 0);
    ASSERT_GE(folderB, 0);
    // A's messages by where their first block lies; every other one goes to B, and each
    // folder's chain runs from its last one down.
    std::vector<std::pair<UINT64, int64_t>> byOffset;
    const std::vector<NodeRecord>& nodes = reader->Nodes();
    for (int64_t child = nodes[static_cast<size_t>(folderA)].FirstChild(); child >= 0;
         child = nodes[static_cast<size_t>(child)].NextSibling()) {
      const std::optional<BlockDescriptor> block = reader->FindBlock(nodes[static_cast<size_t>(child)].bidData);
      ASSERT_TRUE(block);
      byOffset.push_back({block->ib, child});
    }
    ASSERT_EQ(byOffset.size(), 8u);
    std::sort(byOffset.begin(), byOffset.end());
    std::vector<int64_t> chains[2];  // A's, B's: from the last in the file down
    for (size_t k = byOffset.size(); k-- > 0;) chains[k % 2].push_back(byOffset[k].second);
    std::vector<NodeRecord>& edited = PstClassInternals::Nodes(*reader).Edit();
    const int64_t parents[2] = {folderA, folderB};
    for (int f = 0; f < 2; ++f) {
      edited[static_cast<size_t>(parents[f])].SetFirstChild(chains[f].front());
      for (size_t k = 0; k < chains[f].size(); ++k) {
        NodeRecord& node = edited[static_cast<size_t>(chains[f][k])];
        node.SetParent(parents[f]);
        node.SetNextSibling(k + 1 < chains[f].size() ? chains[f][k + 1] : -1);
      }
    }
    std::vector<CheckedFolder> folders(2);
    folders[0].path = Path({{1, "store"}, {2, "A"}});
    folders[0].nodeIndex = folderA;
    folders[1].path = Path({{1, "store"}, {3, "B"}});
    folders[1].nodeIndex = folderB;
    savefolders::SaveOptions options;
    options.work = theApp.GetWorkFolderPath();
    SaveWatcher run;
    // The folder of each item counted, in the order the items were taken.
    std::vector<int> taken;
    run.onProgress = [&run, &taken](INT64) {
      taken.push_back(run.status.back() == "Saving items of A folder...." ? 0 : 1);
    };
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
    EXPECT_EQ(result.end, SaveResult::kCompleted);
    EXPECT_EQ(result.saved, 8);
    EXPECT_EQ(Entries(tmp / "dest/store/A").size(), 4u);
    EXPECT_EQ(Entries(tmp / "dest/store/B").size(), 4u);
    // Where each item taken lies, and how far the reads went from one to the next: one pass
    // goes over the span once; one folder after the other goes over it twice.
    ASSERT_EQ(taken.size(), 8u);
    size_t next[2] = {0, 0};
    std::vector<UINT64> at;
    for (const int f : taken) {
      ASSERT_LT(next[f], chains[f].size());
      const int64_t node = chains[f][next[f]++];
      for (const auto& [ib, index] : byOffset)
        if (index == node) at.push_back(ib);
    }
    UINT64 travelled = 0;
    for (size_t k = 1; k < at.size(); ++k) travelled += at[k] > at[k - 1] ? at[k] - at[k - 1] : at[k - 1] - at[k];
    const UINT64 span = byOffset.back().first - byOffset.front().first;
    EXPECT_LE(travelled, span + span / 2) << "items read folder after folder";
  }
  probe::CleanupEnvironment();
}

TEST_F(SavedStore, SavedFilesAndFoldersTakeTheirModeFromTheUmask) {
  const std::string dest = tmp / "dest-named";
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  const mode_t saved = ::umask(027);
  const SaveResult result = savefolders::SaveCheckedFolders(*reader, AllFolders(), CString(dest), options, run);
  ::umask(saved);
  EXPECT_EQ(result.saved, 15);
  size_t files = 0, folders = 0;
  for (const std::string& e : Entries(dest)) {
    struct stat st {};
    ASSERT_EQ(stat((dest + "/" + e).c_str(), &st), 0) << e;
    if (e.back() == '/') {
      EXPECT_EQ(st.st_mode & 07777, 0750u) << e;
      ++folders;
      continue;
    }
    EXPECT_EQ(st.st_mode & 0777, 0640u) << e;
    ++files;
  }
  EXPECT_EQ(files, 15u);
  EXPECT_EQ(folders, 8u);
}

// A thread the system cannot give (std::thread throws) fails the save with its reason, on
// whichever start it happens; the threads that did start end cleanly, and every file left
// is a counted item, whole.
TEST_F(SavedStore, AThreadThatCannotStartFailsTheSaveWithItsReason) {
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE("start " + std::to_string(failing) + " fails");
    const std::string dest = tmp / ("nothread" + std::to_string(failing));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    options.threads = 4;
    options.openReader = [this] { return reader->OpenCopy(); };
    int starts = 0;
    options.startThread = [&starts, failing](std::function<void()> body) {
      if (++starts == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread here");
      return std::thread(std::move(body));
    };
    SaveWatcher watcher;
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, AllFolders(), CString(dest), options, watcher);
    EXPECT_EQ(starts, failing);
    EXPECT_EQ(result.end, SaveResult::kThreadFailed);
    EXPECT_NE(result.threadFailed.find("no thread here"), std::string::npos) << result.threadFailed;
    const std::string text = savefolders::ClosingText(result).ToUtf8();
    EXPECT_EQ(text.rfind("Saving process failed for selected folders, a saving thread could not be started: ", 0), 0u)
        << text;
    const INT64 counted = result.saved + result.incomplete + result.failed;
    if (counted > 0) {
      // The message no listing shows is a step of the progress as well.
      EXPECT_GE(watcher.progress.back().first, counted);
      EXPECT_LE(watcher.progress.back().first, counted + 1);
    }
    EXPECT_EQ(FileCount(dest), static_cast<size_t>(result.saved + result.incomplete));
    for (const std::string& e : Entries(dest)) {
      if (e.back() != '/') {
        EXPECT_FALSE(ReadAll(dest + "/" + e).empty()) << e;
      }
    }
    EXPECT_EQ(Entries(options.work.ToUtf8()), workBefore);
  }
}

TEST_F(SavedStore, OnlyTheCheckedFoldersAreSavedUnderTheirParents) {
  std::vector<CheckedFolder> checked;
  for (const CheckedFolder& f : AllFolders())
    if (f.path.back().label == "../evil" || f.path.back().label == "a/b") checked.push_back(f);
  ASSERT_EQ(checked.size(), 2u);
  const SaveResult result = Save(checked);
  EXPECT_EQ(result.saved, 2);
  EXPECT_EQ(result.failed, 0);
  const std::string top = "dest/store/Top of Personal Folders/";
  EXPECT_EQ(Entries(tmp.path()),
            (std::set<std::string>{"store.pst", "dest/", "dest/store/", top, top + "Inbox/", top + "Inbox/_evil/",
                                   top + "Inbox/_evil/inside.eml", top + "a_b/", top + "a_b/task.eml"}));
}

TEST_F(SavedStore, StopEndsTheSaveBeforeTheNextItem) {
  const SaveResult result = Save(AllFolders(), 3);
  EXPECT_EQ(result.end, SaveResult::kStopped);
  // The progress goes over the folder's messages: the one its listing does not show is a
  // step of it, but no item saved or failed.
  EXPECT_EQ(progress.back().first, 3);
  EXPECT_GE(result.saved + result.failed, 2);
  EXPECT_LE(result.saved + result.failed, 3);
  EXPECT_EQ(FileCount(tmp / "dest"), static_cast<size_t>(result.saved));
  CString text;
  text.Format(
      "Saving process stopped for selected folders. Items saved: %lld, items saved incomplete: 0, "
      "items failed: %lld.",
      static_cast<long long>(result.saved), static_cast<long long>(result.failed));
  EXPECT_EQ(savefolders::ClosingText(result), text);
}

// With several threads, items loaded after Stop are dropped and the files whose names
// were taken before it are finished: every file left is a counted item, whole.
TEST_F(SavedStore, StopWithSeveralThreadsLeavesOnlyCountedFiles) {
  {
    progress.clear();
    options.threads = 4;
    options.openReader = [this] { return reader->OpenCopy(); };
    const SaveResult result = Save(AllFolders(), 3);
    // Names may be taken ahead of the writes: Stop may come when every name is taken.
    EXPECT_TRUE(result.end == SaveResult::kStopped || result.saved + result.failed == 15);
    EXPECT_GE(result.saved + result.failed, 2);
    // Each item counted is a step of the progress, and so is the message no listing shows.
    const INT64 counted = result.saved + result.incomplete + result.failed;
    EXPECT_GE(progress.back().first, counted);
    EXPECT_LE(progress.back().first, counted + 1);
    EXPECT_EQ(FileCount(tmp / "dest"), static_cast<size_t>(result.saved + result.incomplete));
    for (const std::string& e : Entries(tmp / "dest")) {
      if (e.back() != '/') {
        EXPECT_FALSE(ReadAll(tmp / ("dest/" + e)).empty()) << e;
      }
    }
    EXPECT_EQ(Entries(options.work.ToUtf8()), workBefore);
  }
}

// A fault of the program (here a hook that throws, on whichever thread counts the third
// item) is no damage: it ends the save on every thread and reaches the caller, instead
// of ending the process or counting as a failed item.
TEST_F(SavedStore, AFaultInTheProgramOnAnyThreadReachesTheCaller) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string dest = tmp / ("fault" + std::to_string(threads));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    options.threads = threads;
    options.openReader = [this] { return reader->OpenCopy(); };
    SaveWatcher faulty;
    int faults = 0;
    faulty.onProgress = [&faults](INT64 done) {
      if (done == 3) {
        ++faults;
        throw std::logic_error("injected fault");
      }
    };
    EXPECT_THROW(savefolders::SaveCheckedFolders(*reader, AllFolders(), CString(dest), options, faulty),
                 std::logic_error);
    EXPECT_EQ(faults, 1);
    EXPECT_EQ(Entries(options.work.ToUtf8()), workBefore);
  }
}

TEST_F(SavedStore, ARecordShownTwiceIsSavedOnceInTheLastFolderShowingIt) {
  // Advanced mode without a root that has children shows the root's items again under
  // "Lost & Found", with the same record.
  std::vector<CheckedFolder> folders;
  for (const CheckedFolder& f : AllFolders())
    if (f.path.back().label == "Same") {
      CheckedFolder root;
      root.path = Path({{100, "store"}});
      root.nodeIndex = f.nodeIndex;
      CheckedFolder lost = root;
      lost.path = Path({{100, "store"}, {101, "Lost & Found"}});
      folders = {root, lost};
      break;
    }
  ASSERT_EQ(folders.size(), 2u);
  const SaveResult result = Save(folders);
  EXPECT_EQ(result.saved, 1);
  EXPECT_EQ(Entries(tmp / "dest"),
            (std::set<std::string>{"store/", "store/Lost & Found/", "store/Lost & Found/one.eml"}));
}

TEST_F(SavedStore, AChainThatLoopsBackSavesEachItemOnceInOrder) {
  const SaveResult whole = Save(AllFolders());
  const std::vector<std::string> wholeLog = log;
  // The Inbox's last child links back to its second one, on every thread's copy.
  std::vector<CheckedFolder> folders = AllFolders();
  std::vector<NodeRecord>& nodes = PstClassInternals::Nodes(*reader).Edit();
  for (const CheckedFolder& f : folders) {
    if (f.path.back().label != "Inbox") continue;
    std::vector<int64_t> chain;
    for (int64_t c = nodes[static_cast<size_t>(f.nodeIndex)].FirstChild(); c >= 0; c = nodes[c].NextSibling())
      chain.push_back(c);
    ASSERT_GE(chain.size(), 3u);
    nodes[static_cast<size_t>(chain.back())].SetNextSibling(chain[1]);
  }
  log.clear();
  ASSERT_EQ(mkdir((tmp / "again").c_str(), 0700), 0);
  options.threads = 4;
  options.openReader = [this] { return reader->OpenCopy(); };
  const SaveResult looped = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "again"), options, run);
  EXPECT_EQ(looped.end, SaveResult::kCompleted);
  EXPECT_EQ(looped.saved, whole.saved);
  EXPECT_EQ(looped.failed, whole.failed);
  EXPECT_EQ(Entries(tmp / "again"), Entries(tmp / "dest"));
  EXPECT_EQ(log, wholeLog);
}

TEST_F(SavedStore, ADestinationThatCannotBeOpenedSavesNothing) {
  const CString missing(tmp / "missing");
  EXPECT_FALSE(savefolders::IsWritableFolder(missing));
  EXPECT_FALSE(savefolders::IsWritableFolder(CString(tmp / "store.pst")));
  EXPECT_TRUE(savefolders::IsWritableFolder(CString(tmp / "dest")));
  const SaveResult result = savefolders::SaveCheckedFolders(*reader, AllFolders(), missing, options, run);
  EXPECT_EQ(result.end, SaveResult::kNoDestination);
  EXPECT_EQ(result.saved, 0);
  EXPECT_EQ(Entries(tmp.path()), (std::set<std::string>{"store.pst", "dest/"}));
  EXPECT_EQ(savefolders::ClosingText(result),
            CString("Saving process aborted, a folder could not be created in the selected location. Items saved: 0, "
                    "items saved incomplete: 0, items failed: 0."));
}

TEST_F(SavedStore, DeepLostAndFoundHoldsTheHitsTheDeepListShows) {
  reader->SetDeepHits(reader->DeepScan(ENCRYPTION_COMPRESSIBLE));
  ASSERT_FALSE(reader->DeepHits().empty());
  CheckedFolder lost;
  lost.path = Path({{1, "store"}, {2, "Lost & Found"}});
  lost.deepHits = true;
  const SaveResult result = Save({lost});
  EXPECT_EQ(result.end, SaveResult::kCompleted);
  EXPECT_EQ(result.failed, 0);
  const std::set<std::string> files = Entries(tmp / "dest/store/Lost & Found");
  EXPECT_EQ(files.size(), static_cast<size_t>(result.saved));
  // A Deep hit is read from its heap alone, so the damaged message is found too.
  for (const char* name : {"Hello.eml", "Hello (3).eml", "Jane Doe.vcf", "Lunch.ics", "inside.eml", "damaged.eml"})
    EXPECT_EQ(files.count(name), 1u) << name;
  // Folders and the store's own records give no file.
  EXPECT_EQ(files.count("Untitled (2).eml"), 0u);
}

// An item written with an attachment that could not be read whole counts apart from the
// whole ones, in the result, the log and the closing text.
TEST(SaveIncomplete, ItemsWithAnUnreadableAttachmentCountApart) {
  // Also when the item is written ahead of its name (loadedHeld 0), where its attachment is
  // read: into a file of its own, or into the thread's file in the work folder (unnamed false).
  const struct {
    int threads;
    size_t loadedHeld;
    bool unnamed;
  } ways[] = {{1, savefolders::SaveOptions().loadedHeldPerThread, true}, {1, 0, true}, {3, 0, true}, {3, 0, false}};
  for (const auto& way : ways) {
    SCOPED_TRACE("threads " + std::to_string(way.threads) + ", loaded " + std::to_string(way.loadedHeld) +
                 (way.unnamed ? "" : ", through the work folder"));
    wtest::TempDir tmp;
    PstBuilder b(OptionsFor(Format::Unicode));
    Message whole = Item("IPM.Note", "whole");
    whole.attachments.push_back(wtest::FileAttachment("small.bin", "abc"));
    Message cut = Item("IPM.Note", "cut");
    cut.attachments.push_back(wtest::FileAttachment("large.bin", wtest::Pattern(40000, 3)));
    b.Root().subfolders.push_back(NamedFolder("Inbox", {whole, cut}));
    std::vector<uint8_t> image = b.Build();
    // One leaf in the middle of the large attachment's data tree goes missing.
    std::vector<uint64_t> leaves;
    for (const WrittenBlock& block : b.Blocks())
      if (block.inflatedSize == 8176) leaves.push_back(block.bid);
    ASSERT_GE(leaves.size(), 3u);
    ASSERT_TRUE(DropBlockFromBbt(image, leaves[1], Format::Unicode));
    ASSERT_TRUE(WriteFile(tmp / "store.pst", image));
    ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);

    probe::InitEnvironment();
    std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst");
    ASSERT_TRUE(reader);
    const std::vector<CheckedFolder> folders = CheckedTree(probe::FolderTree(*reader, "store"));
    SaveWatcher run;
    const std::vector<std::string>& log = run.log;
    savefolders::SaveOptions options;
    options.work = theApp.GetWorkFolderPath();
    options.threads = way.threads;
    options.loadedHeldPerThread = way.loadedHeld;
    options.writeAheadUnnamed = way.unnamed;
    PstClass* source = reader.get();
    options.openReader = [source] { return source->OpenCopy(); };
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
    reader.reset();
    probe::CleanupEnvironment();
    if (way.loadedHeld == 0) {
      EXPECT_EQ(result.parked + result.spooled, 2);
      if (!way.unnamed) {
        EXPECT_EQ(result.spooled, 2);
      }
    }
    EXPECT_EQ(result.saved, 1);
    EXPECT_EQ(result.incomplete, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Item \"cut\" of Inbox folder saved incomplete: a body or attachment of it could not be read."),
              log.end());
    // The missing leaf is a block of the item that could not be read: the item is counted
    // once, among the incomplete ones, and named among those with damaged data.
    EXPECT_EQ(result.damaged, 1);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Item \"cut\" of Inbox folder saved with damaged data: 1 block(s) of it failed their check "
                        "or could not be read; it was saved as read."),
              log.end());
    EXPECT_EQ(savefolders::ClosingText(result),
              CString("Saving process completed for selected folders. Items saved: 1, items saved incomplete: 1, "
                      "items failed: 0. Items saved incomplete with damaged data: 1."));
    // The incomplete item's file is there, with what could be read.
    EXPECT_EQ(FileCount(tmp / "dest"), 2u);
  }
}

// Attachments are read while their part is written, after the item was loaded: a block
// of one that fails its check still makes the item damaged, counted and logged, on one
// thread as on several (where a thread may load the next item before it writes this one).
TEST(SaveDamaged, ABadBlockReadWhileAnAttachmentIsWrittenMarksTheItem) {
  // loadedHeld 0: each item is written ahead of its name, into a file of its own or (unnamed
  // false) into the thread's file in the work folder.
  const size_t kDefault = savefolders::SaveOptions().loadedHeldPerThread;
  const struct {
    int threads;
    size_t loadedHeld;
    bool unnamed;
  } ways[] = {{1, kDefault, true}, {4, kDefault, true}, {1, 0, true}, {4, 0, true}, {4, 0, false}};
  for (const auto& way : ways) {
    const int threads = way.threads;
    SCOPED_TRACE("threads " + std::to_string(threads) + ", loaded " + std::to_string(way.loadedHeld) +
                 (way.unnamed ? "" : ", through the work folder"));
    wtest::TempDir tmp;
    PstBuilder b(OptionsFor(Format::Unicode));
    Message whole = Item("IPM.Note", "whole");
    whole.attachments.push_back(wtest::FileAttachment("small.bin", "abc"));
    Message bad = Item("IPM.Note", "bad");
    bad.attachments.push_back(wtest::FileAttachment("large.bin", wtest::Pattern(40000, 3)));
    b.Root().subfolders.push_back(NamedFolder("Inbox", {whole, bad, Item("IPM.Note", "after")}));
    std::vector<uint8_t> image = b.Build();
    // One byte of a leaf in the middle of the large attachment's data tree changes: the
    // block is still found, its stored check value no longer fits.
    std::vector<WrittenBlock> leaves;
    for (const WrittenBlock& block : b.Blocks())
      if (block.inflatedSize == 8176) leaves.push_back(block);
    ASSERT_GE(leaves.size(), 3u);
    image[leaves[1].ib + 100] ^= 0x10;
    ASSERT_TRUE(WriteFile(tmp / "store.pst", image));
    ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);

    probe::InitEnvironment();
    std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst");
    ASSERT_TRUE(reader);
    // Loaded alone, the item reads no block of the attachment's data.
    const uint32_t badNid = b.Root().subfolders[0].messages[1].nid;
    {
      OwnedItem item(reader->LoadItemWithEntryId(badNid), ItemDeleter{reader.get()});
      ASSERT_TRUE(item);
      EXPECT_TRUE(item->damagedBlocks.empty());
    }
    const std::vector<CheckedFolder> folders = CheckedTree(probe::FolderTree(*reader, "store"));
    SaveWatcher run;
    const std::vector<std::string>& log = run.log;
    savefolders::SaveOptions options;
    options.work = theApp.GetWorkFolderPath();
    options.threads = threads;
    options.loadedHeldPerThread = way.loadedHeld;
    options.writeAheadUnnamed = way.unnamed;
    PstClass* source = reader.get();
    options.openReader = [source] { return source->OpenCopy(); };
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
    reader.reset();
    probe::CleanupEnvironment();
    if (way.loadedHeld == 0) {
      EXPECT_EQ(result.parked + result.spooled, 3);
      if (!way.unnamed) {
        EXPECT_EQ(result.spooled, 3);
      }
    }
    EXPECT_EQ(result.saved, 2);
    EXPECT_EQ(result.incomplete, 1);
    EXPECT_EQ(result.damaged, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Item \"bad\" of Inbox folder saved with damaged data: 1 block(s) of it failed their check "
                        "or could not be read; it was saved as read."),
              log.end());
    for (const std::string& line : log) EXPECT_EQ(line.find("\"whole\""), std::string::npos) << line;
    for (const std::string& line : log) EXPECT_EQ(line.find("\"after\""), std::string::npos) << line;
    EXPECT_EQ(savefolders::ClosingText(result),
              CString("Saving process completed for selected folders. Items saved: 2, items saved incomplete: 1, "
                      "items failed: 0. Items saved incomplete with damaged data: 1."));
    // Saved as read: every file is there.
    EXPECT_EQ(FileCount(tmp / "dest"), 3u);
  }
}

// ---- several threads ----

namespace {

// The saved files below root with their bytes, MIME boundaries made alike (they are
// random by design).
// A plain scan, not std::regex: the files are many and the thread sanitizer runs this too.
std::string MaskBoundaries(const std::string& text) {
  static const std::string head = "__=_Part_Boundary_";
  // What follows the head: digits (d) and the separators between them.
  static const std::string shape = "ddd_dddddd.dddddd";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at; (at = text.find(head, from)) != std::string::npos;) {
    const size_t tail = at + head.size();
    bool fits = tail + shape.size() <= text.size();
    for (size_t i = 0; fits && i < shape.size(); ++i)
      fits = shape[i] == 'd' ? text[tail + i] >= '0' && text[tail + i] <= '9' : text[tail + i] == shape[i];
    out.append(text, from, at - from);
    if (fits) {
      out += "BOUNDARY";
      from = tail + shape.size();
    } else {
      out += head;
      from = tail;
    }
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::map<std::string, std::string> SavedBytes(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& e : Entries(root))
    out[e] = e.back() == '/' ? std::string() : MaskBoundaries(ReadAll(root + "/" + e));
  return out;
}

}  // namespace

TEST(SaveThreads, SeveralThreadsSaveWhatOneSaves) {
  const struct {
    const char* file;
    int mode;
  } cases[] = {
      {"pst-extractor__enron.pst", RECOVERY_MODE_STANDARD},
      {"pst-extractor__enron.pst", RECOVERY_MODE_ADVANCED},
      {"pst-extractor__enron.pst", RECOVERY_MODE_DEEP},
      {"pst2john__97_outlook_qwerty12345.pst", RECOVERY_MODE_STANDARD},
      {"aspose-net__SampleOstFile.ost", RECOVERY_MODE_STANDARD},
      {"go-pst__32-bit.pst", RECOVERY_MODE_STANDARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
    probe::InitEnvironment();
    {
      wtest::TempDir tmp;
      probe::Options opt;
      opt.file = testpaths::SharedPstDir() + "/" + c.file;
      std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
      ASSERT_TRUE(reader);
      probe::RunOptions run;
      run.mode = c.mode;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*reader, run, &error)) << error;
      // Every folder the mode shows, checked.
      const std::vector<CheckedFolder> folders =
          CheckedTree(probe::RecoveredTree(*reader, run, "store"), c.mode == RECOVERY_MODE_DEEP);
      ASSERT_FALSE(folders.empty());

      // One thread first: the way every other way must give. Items a thread holds past
      // loadedHeld are written ahead of their names (0: all it holds), into files of their
      // own, named later, or (unnamed false) through its file in the work folder; without
      // either they stay loaded.
      const size_t kDefault = savefolders::SaveOptions().loadedHeldPerThread;
      const struct {
        int threads;
        size_t loadedHeld;
        bool work;
        bool unnamed;
      } ways[] = {{1, kDefault, true, true}, {4, kDefault, true, true}, {8, kDefault, true, true},
                  {1, 0, true, true},        {4, 0, true, true},        {8, 0, true, true},
                  {4, 0, false, true},       {1, 1, true, true},        {1, 0, true, false},
                  {4, 0, true, false},       {8, 0, true, false},       {4, 0, false, false}};
      std::vector<std::map<std::string, std::string>> saved;
      std::vector<SaveResult> results;
      std::vector<std::vector<std::string>> logs;
      for (const auto& way : ways) {
        SCOPED_TRACE("threads " + std::to_string(way.threads) + ", loaded " + std::to_string(way.loadedHeld) +
                     (way.work ? "" : ", no work folder") + (way.unnamed ? "" : ", no unnamed files"));
        const std::string dest = tmp / ("dest" + std::to_string(saved.size()));
        ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
        const bool parks = way.unnamed && MakesUnnamedFiles(dest);
        savefolders::SaveOptions options;
        options.work = way.work ? theApp.GetWorkFolderPath() : CString(tmp / "no such folder/");
        options.threads = way.threads;
        options.loadedHeldPerThread = way.loadedHeld;
        options.writeAheadUnnamed = way.unnamed;
        PstClass* source = reader.get();
        int opened = 0;
        options.openReader = [source, &opened] {
          ++opened;
          return source->OpenCopy();
        };
        SaveWatcher run;
        INT64 last = 0;
        run.onProgress = [&last](INT64 done) {
          EXPECT_GT(done, last);
          last = done;
        };
        results.push_back(savefolders::SaveCheckedFolders(*reader, folders, CString(dest), options, run));
        logs.push_back(run.log);
        EXPECT_EQ(opened, way.threads - 1);
        saved.push_back(SavedBytes(dest));
        EXPECT_EQ(results.back().end, SaveResult::kCompleted);
        EXPECT_GT(results.back().saved, 0);
        // One thread names each item as soon as it is ready: none waits for its name, so
        // it never holds more than the one it writes next, however low the limit.
        if (way.threads == 1 && way.loadedHeld > 0) {
          EXPECT_EQ(results.back().spooled + results.back().parked, 0);
        }
        if (way.loadedHeld == 0) {
          // Written once into their own files where they can be; copied only where not.
          EXPECT_EQ(results.back().parked > 0, parks);
          EXPECT_EQ(results.back().spooled > 0, way.work && !parks);
        }
        if (!parks) {
          EXPECT_EQ(results.back().parked, 0);
        }
        // No file written ahead is left behind under a hidden name.
        for (const std::string& e : Entries(dest)) EXPECT_EQ(e.find(".pst-part-"), std::string::npos) << e;
        if (saved.size() == 1) continue;
        EXPECT_EQ(results.back().saved, results[0].saved);
        EXPECT_EQ(results.back().incomplete, results[0].incomplete);
        EXPECT_EQ(results.back().failed, results[0].failed);
        EXPECT_EQ(results.back().topFolder, results[0].topFolder);
        EXPECT_EQ(logs.back(), logs[0]);
        ASSERT_EQ(saved.back().size(), saved[0].size());
        for (const auto& [name, bytes] : saved[0]) {
          auto other = saved.back().find(name);
          ASSERT_NE(other, saved.back().end()) << name;
          EXPECT_TRUE(other->second == bytes) << name;
        }
      }
    }
    probe::CleanupEnvironment();
  }
}

// ---- a folder chain deeper than the tree nests ----

namespace {

struct Walked {
  size_t folders = 0;
  size_t deepest = 0;  // levels of the deepest folder
  std::vector<std::string> files;
};

// The folders and files below folder fd, walked through descriptors.
void WalkBelow(int fd, const std::string& rel, size_t depth, Walked* out) {
  DIR* dir = fdopendir(dup(fd));
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      out->files.push_back(path);
      continue;
    }
    ++out->folders;
    out->deepest = std::max(out->deepest, depth + 1);
    const int below = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) continue;
    WalkBelow(below, path, depth + 1, out);
    close(below);
  }
  closedir(dir);
}

}  // namespace

// A chain of folders ten thousand deep with one note at the bottom, every folder checked:
// the Save makes the folders as the tree shows them, nested no deeper than one level below
// the deepest one, and saves the note. Run in a child with at most 1.5 GB of address space
// (a sanitizer's shadow map cannot live under such a cap) and 100 seconds.
TEST(SaveDeep, TheNoteAtTheBottomOfAChainTenThousandDeepIsSaved) {
  wtest::TempDir tmp;
  ASSERT_TRUE(WriteFile(tmp / "store.pst", hostile::DeepFolderChain(Format::Unicode, 10000, nullptr)));
  ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
  const testsupport::CommandRun child = testsupport::RunInChild(
      [&tmp]() -> std::string {
#if !defined(PST_ADDRESS_SANITIZER) && !defined(PST_THREAD_SANITIZER)
        const rlimit cap{1500000000ull, 1500000000ull};
        setrlimit(RLIMIT_AS, &cap);
#endif
        probe::InitEnvironment();
        std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst");
        if (!reader) _exit(3);
        const std::vector<probe::TreeLine> tree = probe::FolderTree(*reader, "store");
        long long deeper = 0;
        for (const probe::TreeLine& line : tree) deeper += line.deeper;
        SaveWatcher run;
        savefolders::SaveOptions options;
        options.work = theApp.GetWorkFolderPath();
        options.threads = 2;
        PstClass* source = reader.get();
        options.openReader = [source] { return source->OpenCopy(); };
        const SaveResult result =
            savefolders::SaveCheckedFolders(*reader, CheckedTree(tree), CString(tmp / "dest"), options, run);
        return std::to_string(tree.size()) + " " + std::to_string(deeper) + " " + std::to_string(result.saved) + " " +
               std::to_string(result.incomplete) + " " + std::to_string(result.failed) + " " +
               std::to_string(static_cast<int>(result.end));
      },
      std::chrono::seconds(100));
  ASSERT_TRUE(child.end.Exited(0)) << "the save " << child.end.Describe();
  const std::string& counts = child.out;
  // The store, its top folder and the chain; saved 1, incomplete 0, failed 0, completed.
  EXPECT_EQ(counts, "10002 9744 1 0 0 0");

  Walked saved;
  const int dest = open((tmp / "dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dest, 0);
  WalkBelow(dest, std::string(), 0, &saved);
  close(dest);
  EXPECT_EQ(saved.folders, 10002u);
  // "store/" and the tree's 258 levels below it.
  EXPECT_EQ(saved.deepest, 259u);
  ASSERT_EQ(saved.files.size(), 1u);
  const std::string& note = saved.files[0];
  ASSERT_GT(note.size(), 50u);
  EXPECT_EQ(note.substr(note.size() - 50), "/Level 255/Level 256/Level 10000/at the bottom.eml");
  EXPECT_EQ(std::count(note.begin(), note.end(), '/'), 259);
  // Removed through folder descriptors: a walk by whole paths resolves 259 levels for each.
  const testsupport::CommandRun removed = testsupport::RunCommand("rm -rf '" + tmp / "dest" + "'");
  EXPECT_TRUE(removed.end.Exited(0)) << "rm " << removed.end.Describe();
}

// A contact whose contact record is missing is saved from what it has, as the probe's vcf
// command writes it: the sample's two cards of "Sebastian Wright" are saved, none fails.
TEST(SavedSample, AContactWithoutItsRecordIsSavedAsItsCard) {
  probe::InitEnvironment();
  std::string error;
  std::unique_ptr<PstClass> reader =
      probe::OpenStandard(testpaths::SharedPstDir() + "/aspose-net__Chunks_Test_part1.pst", &error);
  ASSERT_TRUE(reader) << error;
  for (UINT64 nid : {UINT64{0x200784}, UINT64{0x200844}}) {
    OwnedItem item(reader->LoadItemWithEntryId(nid), ItemDeleter{reader.get()});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->nKind, ITEM_KIND_CONTACT);
    EXPECT_FALSE(item->pContact) << "the case needs a contact without its record";
  }
  wtest::TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
  savefolders::SaveOptions options;
  options.work = theApp.GetWorkFolderPath();
  SaveWatcher run;
  const SaveResult result = savefolders::SaveCheckedFolders(*reader, CheckedTree(probe::FolderTree(*reader, "store")),
                                                            CString(tmp / "dest"), options, run);
  EXPECT_EQ(result.end, SaveResult::kCompleted);
  EXPECT_EQ(result.failed, 0);
  const std::string contacts = "dest/store/Top of Personal Folders/Contacts/";
  const std::set<std::string> entries = Entries(tmp.path());
  for (const char* name : {"Sebastian Wright.vcf", "Sebastian Wright (2).vcf"}) {
    ASSERT_EQ(entries.count(contacts + name), 1u) << name;
    const std::string card = ReadAll(tmp / (contacts + name));
    EXPECT_EQ(card.rfind("BEGIN:VCARD\r\n", 0), 0u) << name;
    EXPECT_NE(card.find("FN:Sebastian Wright\r\n"), std::string::npos) << card;
  }
  reader.reset();
  probe::CleanupEnvironment();
}

// ---- files named only once whole ----

namespace {

// While it lives, no file of this process grows past bytes: a write that would is cut
// short there and the next one fails (EFBIG), as on a full disk. SIGXFSZ, which would end
// the process, is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_before);
    m_signal = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, m_before.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_before);
    signal(SIGXFSZ, m_signal);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_before{};
  sighandler_t m_signal;
};

// The saved files below dest whose names are hidden (a file written under a temporary
// name that was never given its own).
std::vector<std::string> HiddenFiles(const std::string& dest) {
  std::vector<std::string> hidden;
  for (const std::string& e : Entries(dest)) {
    const size_t slash = e.find_last_of('/', e.size() - 2);
    if (e.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0) hidden.push_back(e);
  }
  return hidden;
}

}  // namespace

// A Save killed while it writes a file (the file size limit ends the process with SIGXFSZ
// in the middle of the large message) leaves the files it finished, whole under their
// names, and nothing of the one it was writing: no part under its name, no hidden file.
// On one thread the files before it are all there; on several, whatever is there is whole.
TEST(SaveKilled, AFileBeingWrittenWhenTheSaveIsKilledLeavesNothingUnderItsName) {
  wtest::TempDir tmp;
  PstBuilder b(OptionsFor(Format::Unicode));
  Message big = Item("IPM.Note", "big");
  big.attachments.push_back(wtest::FileAttachment("large.bin", wtest::Pattern(3u << 20, 7)));
  b.Root().subfolders.push_back(NamedFolder("One", {Item("IPM.Note", "first"), Item("IPM.Note", "second")}));
  b.Root().subfolders.push_back(NamedFolder("Two", {big}));
  b.Root().subfolders.push_back(NamedFolder("Three", {Item("IPM.Note", "after")}));
  ASSERT_TRUE(WriteFile(tmp / "store.pst", b.Build()));
  for (int threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string dest = tmp / ("dest-" + std::to_string(threads));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    const testsupport::CommandRun child = testsupport::RunInChild([&tmp, &dest, threads]() -> std::string {
      probe::InitEnvironment();
      std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst");
      if (!reader) _exit(3);
      const std::vector<CheckedFolder> folders = CheckedTree(probe::FolderTree(*reader, "store"));
      SaveWatcher run;
      savefolders::SaveOptions options;
      options.work = theApp.GetWorkFolderPath();
      options.threads = threads;
      PstClass* source = reader.get();
      options.openReader = [source] { return source->OpenCopy(); };
      // From here on the write that takes a file past 1 MB ends the process.
      const rlimit limit{1u << 20, 1u << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      const SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(dest), options, run);
      return "not killed: saved " + std::to_string(result.saved);
    });
    ASSERT_FALSE(child.end.timedOut) << child.end.Describe();
    ASSERT_TRUE(WIFSIGNALED(child.end.status) && WTERMSIG(child.end.status) == SIGXFSZ)
        << "the save " << child.end.Describe() << " " << child.out;
    const std::string top = "store/Top of Personal Folders/";
    std::set<std::string> files;
    for (const std::string& e : Entries(dest))
      if (e.back() != '/') files.insert(e);
    EXPECT_EQ(files.count(top + "Two/big.eml"), 0u) << "a part of the file being written is under its name";
    EXPECT_EQ(HiddenFiles(dest), std::vector<std::string>());
    if (threads == 1) {
      EXPECT_EQ(files, (std::set<std::string>{top + "One/first.eml", top + "One/second.eml"}));
    }
    for (const std::string& e : files) {
      const size_t slash = e.rfind('/');
      const std::string stem = e.substr(slash + 1, e.size() - slash - 5);
      const std::string eml = ReadAll(dest + "/" + e);
      EXPECT_NE(eml.find("Subject: " + stem + "\r\n"), std::string::npos) << e;
      EXPECT_NE(eml.find("body of " + stem), std::string::npos) << e;
    }
  }
}

// A file that cannot be written whole (the write is refused part-way, as on a full disk)
// is counted failed and leaves nothing, whatever its kind: a vCard and an iCalendar file
// from an ANSI file as well as from a Unicode one, and a message.
TEST(SaveWriteErrors, AFileRefusedPartWayIsCountedFailedAndLeavesNothing) {
  for (Format format : {Format::Ansi, Format::Unicode}) {
    SCOPED_TRACE(format == Format::Ansi ? "ANSI" : "Unicode");
    wtest::TempDir tmp;
    PstBuilder b(OptionsFor(format));
    b.Root().subfolders.push_back(
        NamedFolder("Inbox", {Contact("Jane Doe"), Item("IPM.Appointment", "Lunch"), Item("IPM.Note", "note")}));
    ASSERT_TRUE(WriteFile(tmp / "store.pst", b.Build()));
    ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tmp / "whole").c_str(), 0700), 0);
    probe::InitEnvironment();
    std::unique_ptr<PstClass> reader = OpenBuilt(tmp / "store.pst", format);
    ASSERT_TRUE(reader);
    const std::vector<CheckedFolder> folders = CheckedTree(probe::FolderTree(*reader, "store"));
    savefolders::SaveOptions options;
    options.work = theApp.GetWorkFolderPath();
    options.threads = 1;
    SaveWatcher run;
    SaveResult refused;
    {
      // Each file takes more than one write, so its first lines are written before the
      // write that is refused.
      FileSizeLimit limit(40);
      refused = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
    }
    SaveWatcher again;
    const SaveResult whole = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "whole"), options, again);
    reader.reset();
    probe::CleanupEnvironment();
    EXPECT_EQ(refused.saved, 0);
    EXPECT_EQ(refused.incomplete, 0);
    EXPECT_EQ(refused.failed, 3);
    EXPECT_EQ(FileCount(tmp / "dest"), 0u);
    for (const char* subject : {"Jane Doe", "Lunch", "note"}) {
      const std::string line = std::string("Unable to save item \"") + subject + "\" of Inbox folder, item skipped.";
      EXPECT_NE(std::find(run.log.begin(), run.log.end(), line), run.log.end()) << line;
    }
    // Each of them is larger than the limit: without it, all three are saved.
    EXPECT_EQ(whole.saved, 3);
    EXPECT_EQ(FileCount(tmp / "whole"), 3u);
    for (const std::string& e : Entries(tmp / "whole")) {
      if (e.back() != '/') {
        EXPECT_GT(ReadAll(tmp / ("whole/" + e)).size(), 40u) << e;
      }
    }
  }
}
