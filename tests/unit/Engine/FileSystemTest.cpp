/*
 * Tests the virtual file system: lexical path cleanup by CFileMgr::NormalizePath, CMountedPath
 * mapping virtual paths onto one real directory, and CFileSystem searching several mounts in mount
 * order. Each fixture test gets a scratch tree under the gtest temp directory, removed again in
 * TearDown. The tree holds two mount candidates, a and b, with outside.txt beside them. Tests
 * mount a or b and then check opening, creating, existence and enumeration. Above all, they check
 * that no path with ".." reaches outside.txt, either through a single mount or through the
 * combined system.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;
namespace fs = std::filesystem;

namespace
{

// Reads in 256-byte pieces until Read returns 0, which ends the loop.
std::string ReadAll(Stream* stream)
{
	std::string text;
	char buffer[256];
	while (size_t count = stream->Read(buffer, sizeof(buffer)))
		text.append(buffer, count);
	return text;
}

// Collects what an enumeration reports: every name in call order, plus sets of the reported
// directories, file names and subdirectory names.
struct tListing
{
	std::vector<std::string> m_Names;
	std::set<std::string> m_Directories;
	std::set<std::string> m_Files;
	std::set<std::string> m_Subdirectories;
	// Collect asks to stop once this many names are recorded; SIZE_MAX never stops.
	size_t m_uStopAfter = SIZE_MAX;
};

// Enumeration callback, where data is the tListing. Returning false ends the enumeration. For
// example, with m_uStopAfter at 1 the first entry makes 1 < 1 false.
bool Collect(const CFileMgr::tDirectoryEntry& entry, void* data)
{
	auto* pListing = static_cast<tListing*>(data);
	pListing->m_Names.push_back(entry.m_szName);
	pListing->m_Directories.insert(entry.m_szDirectory);
	if (entry.m_bIsFile)
		pListing->m_Files.insert(entry.m_szName);
	if (entry.m_bIsDirectory)
		pListing->m_Subdirectories.insert(entry.m_szName);
	return pListing->m_Names.size() < pListing->m_uStopAfter;
}

// A scratch tree: <root>/outside.txt sits beside the mounted directories <root>/a and <root>/b.
class FileSystemTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp edits the string's buffer in place, so pattern then names the directory it
		// created.
		std::string pattern = testing::TempDir() + "vfsXXXXXX";
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		m_Root = pattern;
		fs::create_directories(m_Root + "/a");
		fs::create_directories(m_Root + "/b");
		WriteFile("outside.txt", "secret");
	}

	void TearDown() override
	{
		std::error_code error;
		// The error_code overload keeps a failed removal from throwing during TearDown.
		fs::remove_all(m_Root, error);
	}

	// Creates parent directories as needed, then writes content under m_Root. A failing ASSERT
	// here returns only from this helper, not from the calling test.
	void WriteFile(const std::string& relative, const std::string& content)
	{
		fs::path path = m_Root + "/" + relative;
		fs::create_directories(path.parent_path());
		FILE* pFile = fopen(path.c_str(), "wb");
		ASSERT_NE(pFile, nullptr);
		fwrite(content.data(), 1, content.size(), pFile);
		fclose(pFile);
	}

	std::string Dir(const char* name) const { return m_Root + "/" + name; }

	std::string m_Root;
};

} // namespace

TEST(FileSystemPath, NormalisesLexicallyAndRefusesClimbingAboveTheStart)
{
	// Leading, doubled and trailing slashes and "." vanish, and ".." removes the previous
	// component, while "..." and "..a" are ordinary names. A ".." with nothing left to remove
	// fails. For example, in "a/./../.." the first ".." removes a, so the second has nothing left.
	struct
	{
		const char* path;
		bool ok;
		const char* expected;
	} cases[] = {
		{"", true, ""},
		{"/", true, ""},
		{"//a///b/", true, "a/b"},
		{"/a/./b/.", true, "a/b"},
		{"/a/../b", true, "b"},
		{"a/b/../../c", true, "c"},
		{"a/b/..", true, "a"},
		{"...", true, "..."},
		{"..a/b..", true, "..a/b.."},
		{"..", false, ""},
		{"/../x", false, ""},
		{"a/../../x", false, ""},
		{"a/./../..", false, ""},
		{"./..", false, ""},
	};
	for (const auto& c : cases)
	{
		// Starting from "stale" shows that the output is always overwritten, and emptied when
		// normalising fails.
		std::string out = "stale";
		EXPECT_EQ(CFileMgr::NormalizePath(c.path, out), c.ok) << c.path;
		EXPECT_EQ(out, c.expected) << c.path;
	}
	std::string out;
	// A null path fails.
	EXPECT_FALSE(CFileMgr::NormalizePath(nullptr, out));
}

TEST_F(FileSystemTest, OpensFilesOfTheMountedDirectoryByVirtualPath)
{
	WriteFile("a/resources/race/meta.xml", "<meta/>");
	CFileSystem fileSystem;
	// The trailing slash on the mount directory is accepted, and the three spellings below all
	// normalise to the same file.
	fileSystem.Mount(new CMountedPath((Dir("a") + "/").c_str()));

	for (const char* path : {"/resources/race/meta.xml", "resources/race/meta.xml", "/resources/./x/../race/meta.xml"})
	{
		auto stream = Strong<Stream>::Adopt(fileSystem.Open(path, false));
		ASSERT_NE(stream.GetPointer(), nullptr) << path;
		EXPECT_EQ(ReadAll(stream), "<meta/>");
	}
	EXPECT_EQ(fileSystem.Open("/resources/race", false), nullptr) << "a directory is not a file";
	EXPECT_EQ(fileSystem.Open("/resources/race/missing.xml", false), nullptr);

	std::string real;
	// ResolvePath maps to a real path even though nothing named Documentation exists there.
	ASSERT_TRUE(fileSystem.ResolvePath("/Documentation", real));
	EXPECT_EQ(real, Dir("a") + "/Documentation");
}

TEST_F(FileSystemTest, RefusesPathClimbingAboveMount)
{
	WriteFile("a/inside.txt", "inside");
	// The same directory is tried directly as a CMountedPath and through a CFileSystem, both
	// mounted without a trailing slash.
	CMountedPath mounted(Dir("a").c_str());
	CFileSystem fileSystem;
	fileSystem.Mount(new CMountedPath(Dir("a").c_str()));
	tListing listing;

	for (const char* path : {"../outside.txt", "/../outside.txt", "/x/../../outside.txt", "/./../a/../outside.txt", ".."})
	{
		for (CVirtualFileMgr* pSource : {static_cast<CVirtualFileMgr*>(&mounted), static_cast<CVirtualFileMgr*>(&fileSystem)})
		{
			// Write-mode Open and Create are tried as well, so a path that got through would
			// truncate or overwrite outside.txt, which the read below would catch.
			EXPECT_EQ(pSource->Open(path, false), nullptr) << path;
			EXPECT_EQ(pSource->Open(path, true), nullptr) << path;
			EXPECT_FALSE(pSource->Exists(path, true, true)) << path;
			EXPECT_FALSE(pSource->Enumerate(path, Collect, &listing)) << path;
			EXPECT_EQ(pSource->Create(path), nullptr) << path;
		}
		std::string real;
		EXPECT_FALSE(mounted.GetRealPath(path, real)) << path;
		EXPECT_FALSE(fileSystem.ResolvePath(path, real)) << path;
	}
	// All the enumerations share one listing, so any entry would mean a refused path was listed.
	EXPECT_TRUE(listing.m_Names.empty());

	// The file outside was neither truncated nor listed.
	FILE* pFile = fopen(Dir("outside.txt").c_str(), "rb");
	ASSERT_NE(pFile, nullptr);
	auto outside = Strong<Stream>::Adopt(new CStandardStream(pFile));
	EXPECT_EQ(ReadAll(outside), "secret");

	// ".." that stays inside is fine.
	auto stream = Strong<Stream>::Adopt(fileSystem.Open("/x/../inside.txt", false));
	// The ".." only cancels x, which need not exist, because normalising is purely lexical.
	ASSERT_NE(stream.GetPointer(), nullptr);
	EXPECT_EQ(ReadAll(stream), "inside");
}

TEST_F(FileSystemTest, CreateMakesMissingDirectoriesAndTruncates)
{
	CFileSystem fileSystem;
	fileSystem.Mount(new CMountedPath(Dir("a").c_str()));
	{
		// The stream is released at the end of this scope, before Exists and the second Create
		// run.
		auto stream = Strong<Stream>::Adopt(fileSystem.Create("/x/y/z/file.txt"));
		ASSERT_NE(stream.GetPointer(), nullptr);
		EXPECT_EQ(stream->Write("hello", 5), 5u);
	}
	EXPECT_TRUE(fileSystem.Exists("/x/y", false, true));
	{
		// Creating again truncates: writing "hi" over "hello" leaves "hi", not "hillo".
		auto stream = Strong<Stream>::Adopt(fileSystem.Create("/x/y/z/file.txt"));
		ASSERT_NE(stream.GetPointer(), nullptr);
		EXPECT_EQ(stream->Write("hi", 2), 2u);
	}
	auto stream = Strong<Stream>::Adopt(fileSystem.Open("/x/y/z/file.txt", false));
	ASSERT_NE(stream.GetPointer(), nullptr);
	EXPECT_EQ(ReadAll(stream), "hi");

	// The static CFileMgr::Create works on real paths and also builds the missing p/q directories.
	auto direct = Strong<Stream>::Adopt(CFileMgr::Create((Dir("b") + "/p/q/direct.bin").c_str()));
	ASSERT_NE(direct.GetPointer(), nullptr);
	EXPECT_TRUE(fs::is_regular_file(Dir("b") + "/p/q/direct.bin"));
	EXPECT_EQ(CFileMgr::Create(Dir("b").c_str()), nullptr) << "a directory cannot be created as a file";
}

TEST_F(FileSystemTest, WritableOpenWritesInPlaceAndReadOnlyOpenRefusesWrites)
{
	WriteFile("a/data.bin", "abcdef");
	CMountedPath mounted(Dir("a").c_str());
	{
		auto stream = Strong<Stream>::Adopt(mounted.Open("/data.bin", true));
		ASSERT_NE(stream.GetPointer(), nullptr);
		// A write after seeking to 2 overwrites in place, so "abcdef" becomes "abXYef" and the
		// length stays 6.
		ASSERT_TRUE(stream->Seek(2, SEEK_SET));
		EXPECT_EQ(stream->Write("XY", 2), 2u);
	}
	auto stream = Strong<Stream>::Adopt(mounted.Open("/data.bin", false));
	ASSERT_NE(stream.GetPointer(), nullptr);
	// A read-only stream refuses the write by returning 0, and its position stays at the start, so
	// ReadAll still sees all six bytes.
	EXPECT_EQ(stream->Write("zz", 2), 0u);
	EXPECT_EQ(ReadAll(stream), "abXYef");
}

TEST_F(FileSystemTest, ExistsHonoursFileAndDirectoryFlags)
{
	WriteFile("a/dir/file.txt", "x");
	CMountedPath mounted(Dir("a").c_str());
	// The flags choose which kinds count: a file matches only with files set, a directory only
	// with directories set, and the mount root "/" is a directory.
	struct
	{
		const char* path;
		bool files;
		bool directories;
		bool expected;
	} cases[] = {
		{"/dir/file.txt", true, false, true},
		{"/dir/file.txt", false, true, false},
		{"/dir", false, true, true},
		{"/dir", true, false, false},
		{"/", false, true, true},
		{"/missing", true, true, false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(mounted.Exists(c.path, c.files, c.directories), c.expected) << c.path << c.files << c.directories;
}

TEST_F(FileSystemTest, OpeningAFifoFailsWithoutBlocking)
{
	// Opening a FIFO for reading would normally wait for a writer. Here the open must fail at
	// once, and the pipe counts as neither a file nor a directory.
	ASSERT_EQ(mkfifo(Dir("a/pipe").c_str(), 0600), 0);
	CMountedPath mounted(Dir("a").c_str());
	EXPECT_EQ(mounted.Open("/pipe", false), nullptr);
	EXPECT_FALSE(mounted.Exists("/pipe", true, true));
}

TEST_F(FileSystemTest, FirstMountedSourceWinsAndEnumerationListsEachNameOnce)
{
	WriteFile("a/shared/common.txt", "from a");
	WriteFile("a/shared/only-a.txt", "a");
	WriteFile("b/shared/common.txt", "from b");
	WriteFile("b/shared/only-b.txt", "b");
	fs::create_directories(Dir("b/shared/sub"));

	CFileSystem fileSystem;
	fileSystem.Mount(new CMountedPath(Dir("a").c_str()));
	// a is mounted first, so its copy of common.txt wins over b's.
	fileSystem.Mount(new CMountedPath(Dir("b").c_str()));

	auto stream = Strong<Stream>::Adopt(fileSystem.Open("/shared/common.txt", false));
	ASSERT_NE(stream.GetPointer(), nullptr);
	EXPECT_EQ(ReadAll(stream), "from a");
	stream = Strong<Stream>::Adopt(fileSystem.Open("/shared/only-b.txt", false));
	ASSERT_NE(stream.GetPointer(), nullptr);
	EXPECT_EQ(ReadAll(stream), "b");

	tListing listing;
	ASSERT_TRUE(fileSystem.Enumerate("/shared", Collect, &listing));
	// A multiset keeps duplicates, so a name listed twice would show. common.txt exists in both
	// mounts but must appear once.
	std::multiset<std::string> names(listing.m_Names.begin(), listing.m_Names.end());
	EXPECT_EQ(names, (std::multiset<std::string> {"common.txt", "only-a.txt", "only-b.txt", "sub"}));
	EXPECT_EQ(listing.m_Directories, std::set<std::string> {"/shared"}) << "entries carry the virtual directory";
	EXPECT_EQ(listing.m_Subdirectories, std::set<std::string> {"sub"});
	// The three files are common.txt, only-a.txt and only-b.txt; sub is the only subdirectory.
	EXPECT_EQ(listing.m_Files.size(), 3u);

	tListing stopped;
	stopped.m_uStopAfter = 1;
	// Stopping after one entry makes Enumerate return false, with exactly one name collected.
	EXPECT_FALSE(fileSystem.Enumerate("/shared", Collect, &stopped));
	EXPECT_EQ(stopped.m_Names.size(), 1u);

	tListing missing;
	// A missing directory and a path naming a file both fail to enumerate.
	EXPECT_FALSE(fileSystem.Enumerate("/nowhere", Collect, &missing));
	EXPECT_FALSE(fileSystem.Enumerate("/shared/common.txt", Collect, &missing));
}

TEST_F(FileSystemTest, NamedMountsServeTheirComponentAndExclusiveOnesEndTheSearch)
{
	WriteFile("a/maps/fallback.txt", "root");
	WriteFile("a/maps/both.txt", "root");
	WriteFile("b/both.txt", "named");
	WriteFile("b/sub/deep.txt", "deep");
	WriteFile("a/locked/fallback.txt", "root");

	CFileSystem fileSystem;
	fileSystem.Mount(new CMountedPath(Dir("a").c_str()));
	// maps serves /maps paths from b and, being non-exclusive, falls back to the root mount.
	// locked is exclusive, so a miss in b ends the search even though a/locked/fallback.txt
	// exists.
	fileSystem.Mount("maps", new CMountedPath(Dir("b").c_str()), false);
	fileSystem.Mount("locked", new CMountedPath(Dir("b").c_str()), true);

	// Component names match case-sensitively, so "/Maps" finds nothing. Paths are normalised
	// before the component is picked: "/x/../maps" reaches the named mount, and "/maps/../../" is
	// refused.
	struct
	{
		const char* path;
		const char* expected; // null: not found
	} cases[] = {
		{"/maps/both.txt", "named"},
		{"maps/sub/deep.txt", "deep"},
		{"/maps/fallback.txt", "root"},
		{"/Maps/both.txt", nullptr},
		{"/locked/both.txt", "named"},
		{"/locked/fallback.txt", nullptr},
		{"/x/../maps/both.txt", "named"},
		{"/maps/../../both.txt", nullptr},
	};
	for (const auto& c : cases)
	{
		auto stream = Strong<Stream>::Adopt(fileSystem.Open(c.path, false));
		if (c.expected == nullptr)
		{
			EXPECT_EQ(stream.GetPointer(), nullptr) << c.path;
			continue;
		}
		ASSERT_NE(stream.GetPointer(), nullptr) << c.path;
		EXPECT_EQ(ReadAll(stream), c.expected) << c.path;
	}
	EXPECT_TRUE(fileSystem.Exists("/maps", false, true));
	EXPECT_FALSE(fileSystem.Exists("/locked/fallback.txt", true, false));
	// Create through the exclusive mount must not climb above the root either, and no file may
	// appear there.
	EXPECT_EQ(fileSystem.Create("/locked/x/../../../escape.txt"), nullptr);
	EXPECT_FALSE(fs::exists(m_Root + "/escape.txt"));
}
