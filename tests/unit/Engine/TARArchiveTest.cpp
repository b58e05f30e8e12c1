/*
 * Tests the ustar archive reader against archives assembled byte by byte in memory, so headers,
 * checksums and cut points are exactly what each test needs. CTarBuilder appends a 512-byte header
 * per member with every field at its fixed offset. Seal sums the header into the checksum, the
 * data is padded to whole blocks, and Finish appends the two zero end blocks. Tests may then flip
 * bytes, clear the magic, rewrite the size field or truncate, resealing where the change must stay
 * valid. StreamOf feeds the bytes to Read, and Member, Exists and Enumerate with Collect check the
 * result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorTAR.h"

using namespace Vantor3D;
namespace fs = std::filesystem;

namespace
{

// Size of a ustar header and the unit that member data is padded to.
constexpr size_t BLOCK = 512;

// Builds ustar archives byte by byte so every field, checksum and cut is under the test's control.
class CTarBuilder
{
public:
	// Returns the offset of the member's header.
	size_t Add(const std::string& name, const std::string& data, char type = '0', const std::string& prefix = std::string())
	{
		// Returned so tests can patch fields of this header at fixed distances from it.
		size_t offset = m_Bytes.size();
		std::string header(BLOCK, '\0');
		// Names are cut at the 100-byte field, and a name of exactly 100 bytes has no terminating
		// NUL.
		memcpy(&header[0], name.data(), std::min<size_t>(name.size(), 100));
		// Each numeric field gets octal digits plus a NUL that fills its width, here 7 digits in
		// the 8-byte mode field; uid and gid are zero.
		snprintf(&header[100], 8, "%07o", 0644);
		snprintf(&header[108], 8, "%07o", 0);
		snprintf(&header[116], 8, "%07o", 0);
		// For example, 1300 bytes is written as "00000002424" in the 12-byte size field at 124.
		snprintf(&header[124], 12, "%011o", static_cast<unsigned>(data.size()));
		// Fixed mtime that the first test reads back through the entry list.
		snprintf(&header[136], 12, "%011o", 1700000000u);
		// Tests use '0' for a file, '5' for a directory and '2' for a link.
		header[156] = type;
		// Writes "ustar" and a NUL, then version "00"; the prefix test shows the prefix field only
		// counts while this magic is present.
		memcpy(&header[257], "ustar\0" "00", 8);
		memcpy(&header[345], prefix.data(), std::min<size_t>(prefix.size(), 155));
		m_Bytes += header;
		// Sealed before the data is appended, so the sum covers only this header.
		Seal(offset);
		m_Bytes += data;
		// Pads to the next block: 513 bytes get 511 zeros, while 0 or 512 bytes get none.
		m_Bytes.append((BLOCK - data.size() % BLOCK) % BLOCK, '\0');
		return offset;
	}

	void AddFile(const std::string& name, const std::string& data) { Add(name, data); }

	// Rewrites the checksum of the header at `offset` after a field was changed.
	void Seal(size_t offset, bool signedSum = false)
	{
		char* pHeader = &m_Bytes[offset];
		// The format sums the checksum field as eight spaces.
		memset(pHeader + 148, ' ', 8);
		long sum = 0;
		for (size_t i = 0; i < BLOCK; ++i)
			sum += signedSum ? static_cast<long>(static_cast<int8_t>(pHeader[i])) : static_cast<long>(static_cast<uint8_t>(pHeader[i]));
		char field[9];
		// Six octal digits of the sum masked to 18 bits; copying 7 bytes also stores the NUL at
		// 154, and 155 gets the trailing space.
		snprintf(field, sizeof(field), "%06lo", sum & 0777777);
		memcpy(pHeader + 148, field, 7);
		pHeader[155] = ' ';
	}

	// Two zero blocks mark the end of the archive.
	void Finish() { m_Bytes.append(2 * BLOCK, '\0'); }

	std::string m_Bytes;
};

// Rewinds after writing so Read starts at byte 0; an empty string skips Write and gives an empty
// stream.
Strong<Stream> StreamOf(const std::string& bytes)
{
	auto stream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream);
	if (!bytes.empty())
		stream->Write(bytes.data(), bytes.size());
	stream->Rewind();
	return stream.StaticCast<Stream>();
}

std::string ReadAll(Stream* stream)
{
	std::string text;
	char buffer[300];
	// Reads until Read returns 0; the 300-byte buffer does not divide 512, so reads straddle block
	// boundaries.
	while (size_t count = stream->Read(buffer, sizeof(buffer)))
		text.append(buffer, count);
	return text;
}

// Contents of a member, or "<none>" when it cannot be opened.
std::string Member(CVirtualFileMgr& source, const char* path)
{
	// Adopt takes the pointer Open returns, and a null result stays null.
	auto stream = Strong<Stream>::Adopt(source.Open(path, false));
	return stream.IsNull() ? std::string("<none>") : ReadAll(stream);
}

struct tListing
{
	std::set<std::string> m_Files;
	std::set<std::string> m_Directories;
	std::set<std::string> m_Paths;
};

// Enumerate callback: files and directories go into separate sets, and m_Paths gathers the
// directory each entry reports; it always returns true.
bool Collect(const CFileMgr::tDirectoryEntry& entry, void* data)
{
	auto* pListing = static_cast<tListing*>(data);
	(entry.m_bIsFile ? pListing->m_Files : pListing->m_Directories).insert(entry.m_szName);
	pListing->m_Paths.insert(entry.m_szDirectory);
	return true;
}

} // namespace

// Sizes sit on both sides of the 512-byte boundary, and each member's fill byte is 'a' + size %
// 26, so reading padding or a neighbour's data shows as wrong content.
TEST(TARArchive, ServesMembersWithExactlyTheirSizeNeverThePadding)
{
	CTarBuilder builder;
	const size_t sizes[] = {0, 1, 511, 512, 513, 1500};
	for (size_t size : sizes)
		builder.AddFile("data/" + std::to_string(size) + ".bin", std::string(size, static_cast<char>('a' + size % 26)));
	builder.Finish();

	CTARArchive archive;
	ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
	for (size_t size : sizes)
	{
		std::string path = "/data/" + std::to_string(size) + ".bin";
		auto stream = Strong<Stream>::Adopt(archive.Open(path.c_str(), false));
		ASSERT_NE(stream.GetPointer(), nullptr) << path;
		EXPECT_EQ(stream->GetLength(), size);
		EXPECT_EQ(ReadAll(stream), std::string(size, static_cast<char>('a' + size % 26))) << path;
		// Opening for writing and Create both return null.
		EXPECT_EQ(archive.Open(path.c_str(), true), nullptr) << "members are read-only";
	}
	EXPECT_EQ(archive.Create("/data/new.bin"), nullptr);
	EXPECT_EQ(archive.GetEntries()[1].m_uModifiedTime, 1700000000u);
}

// The stream is read after the archive that opened it has been destroyed, and the path has no
// leading slash.
TEST(TARArchive, MemberStreamsOutliveTheArchive)
{
	CTarBuilder builder;
	builder.AddFile("meta.xml", "<meta/>");
	builder.Finish();
	Strong<Stream> member;
	{
		CTARArchive archive;
		ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
		member = Strong<Stream>::Adopt(archive.Open("meta.xml", false));
	}
	ASSERT_NE(member.GetPointer(), nullptr);
	EXPECT_EQ(ReadAll(member), "<meta/>");
}

TEST(TARArchive, JoinsPrefixAndNameOfLongPaths)
{
	// The prefix is 130 bytes and the name 94, so the joined path of 225 bytes cannot fit the
	// 100-byte name field.
	std::string prefix = "resources/" + std::string(120, 'p');
	std::string name = std::string(90, 'n') + ".lua";
	CTarBuilder builder;
	builder.Add(name, "print(1)", '0', prefix);
	// Without the ustar magic the prefix field is not part of the name.
	size_t plain = builder.Add("plain.txt", "x", '0', "ignored");
	// Zeroes magic and version, then reseals so only the meaning changes and the checksum stays
	// valid.
	memset(&builder.m_Bytes[plain + 257], 0, 8);
	builder.Seal(plain);
	builder.Finish();

	CTARArchive archive;
	ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
	EXPECT_EQ(Member(archive, ("/" + prefix + "/" + name).c_str()), "print(1)");
	EXPECT_EQ(Member(archive, "/plain.txt"), "x");
}

// An empty stream, two end blocks and 100 zero bytes (less than one header) all read as an archive
// with only its root; a null stream fails.
TEST(TARArchive, EmptyArchivesReadWithoutFiles)
{
	for (const std::string& bytes : {std::string(), std::string(2 * BLOCK, '\0'), std::string(100, '\0')})
	{
		CTARArchive archive;
		ASSERT_TRUE(archive.Read(StreamOf(bytes))) << bytes.size();
		EXPECT_TRUE(archive.Exists("", false, true));
		tListing listing;
		EXPECT_TRUE(archive.Enumerate("/", Collect, &listing));
		EXPECT_TRUE(listing.m_Files.empty() && listing.m_Directories.empty());
	}
	CTARArchive archive;
	EXPECT_FALSE(archive.Read(nullptr));
}

TEST(TARArchive, RejectsAnyHeaderWithAlteredByte)
{
	CTarBuilder builder;
	builder.AddFile("a.txt", "first");
	size_t second = builder.Add("b.txt", "second");
	builder.Finish();

	// name, mode, size, mtime, checksum, type, magic, prefix: one changed byte each.
	for (size_t field : {0, 100, 130, 140, 150, 156, 258, 345})
	{
		std::string bytes = builder.m_Bytes;
		bytes[second + field] ^= 0x01;
		CTARArchive archive;
		// Reads the intact archive first, so the failed Read must also discard what was loaded
		// before.
		ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
		EXPECT_FALSE(archive.Read(StreamOf(bytes))) << field;
		EXPECT_TRUE(archive.GetEntries().empty()) << field;
		EXPECT_FALSE(archive.Exists("/a.txt", true, true)) << "nothing of the earlier content is kept";
		EXPECT_EQ(archive.Open("/a.txt", false), nullptr);
	}
}

// The name holds bytes of 0x80 and above, so signed and unsigned sums differ and only the signed
// one is stored.
TEST(TARArchive, AcceptsChecksumsSummedOverSignedBytes)
{
	CTarBuilder builder;
	size_t offset = builder.Add("caf\xc3\xa9.txt", "ok");
	builder.Seal(offset, true);
	builder.Finish();
	CTARArchive archive;
	ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
	EXPECT_EQ(Member(archive, "caf\xc3\xa9.txt"), "ok");
}

// Lookups are case-sensitive, so Main.lua and main.lua stay separate members.
TEST(TARArchive, DirectoriesAreBrowsableButNotOpenable)
{
	CTarBuilder builder;
	builder.Add("scripts/", "", '5');
	builder.AddFile("scripts/Main.lua", "upper");
	builder.AddFile("scripts/main.lua", "lower");
	builder.AddFile("scripts/lib/util.lua", "util");
	builder.Add("scripts/link", "", '2');
	builder.Add("empty/", "", '5');
	builder.Finish();

	CTARArchive archive;
	ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
	EXPECT_EQ(archive.Open("/scripts", false), nullptr);
	EXPECT_TRUE(archive.Exists("/scripts", false, true));
	EXPECT_FALSE(archive.Exists("/scripts", true, false));
	EXPECT_TRUE(archive.Exists("/scripts/main.lua", true, false));
	EXPECT_FALSE(archive.Exists("/scripts/main.lua", false, true));
	EXPECT_FALSE(archive.Exists("/scripts/link", true, true)) << "links are not served";
	EXPECT_FALSE(archive.Exists("/empty", true, true)) << "directories exist through their files";
	EXPECT_EQ(Member(archive, "/scripts/Main.lua"), "upper");
	EXPECT_EQ(Member(archive, "/scripts/main.lua"), "lower");
	EXPECT_EQ(Member(archive, "/SCRIPTS/main.lua"), "<none>");
	EXPECT_EQ(Member(archive, "/scripts/main.lua/x"), "<none>");

	tListing listing;
	ASSERT_TRUE(archive.Enumerate("/scripts", Collect, &listing));
	// The link is not listed, and every entry reports "/scripts" as its directory.
	EXPECT_EQ(listing.m_Files, (std::set<std::string> {"Main.lua", "main.lua"}));
	EXPECT_EQ(listing.m_Directories, std::set<std::string> {"lib"});
	EXPECT_EQ(listing.m_Paths, std::set<std::string> {"/scripts"});
	EXPECT_FALSE(archive.Enumerate("/scripts/main.lua", Collect, &listing));
	EXPECT_FALSE(archive.Enumerate("/nowhere", Collect, &listing));
}

// Names that climb above the root are dropped, a leading slash is removed, and "." segments,
// resolvable ".." segments and repeated slashes are folded.
TEST(TARArchive, HostileMemberNamesAreNormalisedOrSkipped)
{
	CTarBuilder builder;
	builder.AddFile("../escape.txt", "escape");
	builder.AddFile("a/../../escape2.txt", "escape");
	builder.AddFile("/etc/passwd", "rooted");
	builder.AddFile("./x/./y/../z.txt", "dotted");
	builder.AddFile("//double//slash.txt", "slashes");
	builder.AddFile("/", "nameless");
	builder.Add("..", "", '5');
	builder.Finish();

	CTARArchive archive;
	ASSERT_TRUE(archive.Read(StreamOf(builder.m_Bytes)));
	EXPECT_EQ(Member(archive, "/etc/passwd"), "rooted");
	EXPECT_EQ(Member(archive, "/x/z.txt"), "dotted");
	EXPECT_EQ(Member(archive, "/double/slash.txt"), "slashes");
	for (const char* path : {"../escape.txt", "/../escape.txt", "escape.txt", "escape2.txt", "/x/../../escape.txt"})
	{
		EXPECT_EQ(Member(archive, path), "<none>") << path;
		EXPECT_FALSE(archive.Exists(path, true, true)) << path;
	}
	for (const auto& entry : archive.GetEntries())
	{
		std::string name = entry.m_szName;
		EXPECT_FALSE(name.empty() || name[0] == '/' || name == ".." || name.find("../") != std::string::npos) << name;
	}
	tListing listing;
	ASSERT_TRUE(archive.Enumerate("/", Collect, &listing));
	// The root shows only directories, so the nameless "/" member and the ".." directory add
	// nothing there.
	EXPECT_EQ(listing.m_Directories, (std::set<std::string> {"etc", "x", "double"}));
	EXPECT_TRUE(listing.m_Files.empty());
}

TEST(TARArchive, SizesBeyondTheStreamDropTheMemberAndKeepEarlierOnes)
{
	// keep.txt: header at 0, data block at 512; big.bin: header at 1024, data 1536..2836,
	// padding to 3072, then the two end blocks.
	struct
	{
		const char* what;
		// The replacement is 12 bytes copied over the whole field, including a literal's NUL.
		const char* sizeField; // null keeps the builder's field
		// SIZE_MAX means no truncation; 1324 cuts into big.bin's header, and 2836 drops padding
		// and end blocks but keeps all data.
		size_t keep;           // bytes of the archive that remain
		bool readOk;
	} cases[] = {
		{"huge octal size", "77777777777", SIZE_MAX, true},
		{"twelve-digit size", "777777777777", SIZE_MAX, true},
		{"data one byte short", nullptr, 2835, true},
		{"data cut in the middle", nullptr, 2136, true},
		{"header cut in the middle", nullptr, 1324, true},
		{"padding missing", nullptr, 2836, true},
		{"base-256 size", "\x80\0\0\0\0\0\0\0\0\0\x10\0", SIZE_MAX, false},
		{"non-octal size", "0000000008x", SIZE_MAX, false},
	};
	for (const auto& c : cases)
	{
		CTarBuilder builder;
		builder.AddFile("keep.txt", "kept");
		size_t second = builder.Add("big.bin", std::string(1300, 'b'));
		builder.Finish();
		if (c.sizeField != nullptr)
		{
			memcpy(&builder.m_Bytes[second + 124], c.sizeField, 12);
			builder.Seal(second);
		}
		if (c.keep < builder.m_Bytes.size())
			builder.m_Bytes.resize(c.keep);

		CTARArchive archive;
		EXPECT_EQ(archive.Read(StreamOf(builder.m_Bytes)), c.readOk) << c.what;
		if (!c.readOk)
			continue;
		EXPECT_EQ(Member(archive, "/keep.txt"), "kept") << c.what;
		// big.bin is readable only when its 1300 bytes end inside the kept bytes and its size
		// field is the builder's; 2836 passes, 2835 does not.
		bool complete = builder.m_Bytes.size() >= second + BLOCK + 1300 && c.sizeField == nullptr;
		EXPECT_EQ(Member(archive, "/big.bin"), complete ? std::string(1300, 'b') : "<none>") << c.what;
	}
}

TEST(TARArchive, ConflictingNamesKeepTheFirstNodeAndReportIt)
{
	CTarBuilder builder;
	// Three conflicts: a path under the file "a", a duplicate "d/x", and a file "d" where "d" is
	// already a directory.
	builder.AddFile("a", "file a");
	builder.AddFile("a/b", "under a file");
	builder.AddFile("d/x", "first");
	builder.AddFile("d/x", "second");
	builder.AddFile("d", "file over directory");
	builder.Finish();

	bool bAsserts = g_bAsserts;
	// Asserts are disabled while the reader runs so each conflict is only counted, then the flag
	// is restored.
	g_bAsserts = false;
	uint32_t uBefore = VGetAssertFailureCount();
	CTARArchive archive;
	bool bRead = archive.Read(StreamOf(builder.m_Bytes));
	uint32_t uReported = VGetAssertFailureCount() - uBefore;
	g_bAsserts = bAsserts;

	ASSERT_TRUE(bRead);
	EXPECT_EQ(uReported, 3u);
	EXPECT_EQ(Member(archive, "/a"), "file a");
	EXPECT_FALSE(archive.Exists("/a/b", true, true));
	EXPECT_EQ(Member(archive, "/d/x"), "first");
	EXPECT_TRUE(archive.Exists("/d", false, true));
}

TEST(TARArchive, FirstMountedSourceWinsOverTheArchive)
{
	std::string pattern = testing::TempDir() + "tarXXXXXX";
	// mkdtemp replaces the XXXXXX in place in the string's buffer.
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	fs::create_directories(pattern + "/resources");
	FILE* pFile = fopen((pattern + "/resources/common.txt").c_str(), "wb");
	ASSERT_NE(pFile, nullptr);
	fputs("disk", pFile);
	fclose(pFile);

	CTarBuilder builder;
	builder.AddFile("resources/common.txt", "archive");
	builder.AddFile("resources/packed.txt", "packed");
	builder.Finish();
	// The archive is read from a real file, as the server's own archive is.
	pFile = fopen((pattern + "/server.tar").c_str(), "w+b");
	ASSERT_NE(pFile, nullptr);
	fwrite(builder.m_Bytes.data(), 1, builder.m_Bytes.size(), pFile);
	// Rewound so the archive is read from its first byte.
	rewind(pFile);
	auto archiveStream = Strong<Stream>::Adopt(new CStandardStream(pFile));

	{
		CFileSystem fileSystem;
		// The directory is mounted before the archive, so its common.txt is found first, while
		// packed.txt exists only in the archive.
		fileSystem.Mount(new CMountedPath(pattern.c_str()));
		auto* pArchive = new CTARArchive;
		ASSERT_TRUE(pArchive->Read(archiveStream));
		fileSystem.Mount(pArchive);

		EXPECT_EQ(Member(fileSystem, "/resources/common.txt"), "disk");
		EXPECT_EQ(Member(fileSystem, "/resources/packed.txt"), "packed");
		tListing listing;
		ASSERT_TRUE(fileSystem.Enumerate("/resources", Collect, &listing));
		EXPECT_EQ(listing.m_Files, (std::set<std::string> {"common.txt", "packed.txt"}));
	}
	std::error_code error;
	// The error_code form keeps cleanup failures from throwing.
	fs::remove_all(pattern, error);
}
