/*
 * Tests element trees loaded by CElementChunk::Load from XML text or binary HBF bytes, and written
 * back by SaveHBF as plain or compressed files in versions 7 and 8. Helpers wrap byte vectors in
 * memory streams and write little-endian integers and length-prefixed strings for hand-built
 * files. Another helper compares two trees recursively. Round trips must give the same tree as the
 * XML. The tests also cover a hand-built version 6 file, unregistered chunk types, orphaning and
 * the depth limit. Truncated or byte-damaged files must load as null, or at least stay inside
 * their buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VantorArguments.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

// The three script entries differ only in letter case, which the case-folding test relies on. The
// comment, the CDATA section and the nested value give the text tests something to skip or keep.
// meta has six element children.
const char META_XML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- resource manifest -->
<meta>
	<info author="someone" version="1.0" />
	<script src="server.lua" type="server" />
	<Script src="client.lua" type="client">inline text</Script>
	<SCRIPT src="shared.lua" />
	<file src="a.png" />
	<settings><![CDATA[x < y]]><value name="n">5</value></settings>
</meta>)";

using tBytes = std::vector<uint8_t>;

// Loads from a copy held in a read-only memory stream. The unique_ptr owns the returned root,
// which is null when loading fails.
std::unique_ptr<CElementChunk> LoadBytes(const tBytes& bytes)
{
	tBytes copy = bytes;
	Strong<Stream> pStream = Strong<Stream>::Adopt(new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
	return std::unique_ptr<CElementChunk>(CElementChunk::Load(pStream));
}

std::unique_ptr<CElementChunk> LoadText(const std::string& text)
{
	return LoadBytes(tBytes(text.begin(), text.end()));
}

// Saves into a growing memory stream and returns its bytes. A failed save is reported by the
// EXPECT, but the bytes are still returned.
tBytes Save(const CChunk& chunk, bool bCompressed, uint32_t version = HBF_VERSION)
{
	Strong<CUnlimitedStream> pStream = Strong<CUnlimitedStream>::Adopt(new CUnlimitedStream());
	EXPECT_TRUE(chunk.SaveHBF(pStream, bCompressed, version));
	return tBytes(pStream->GetData(), pStream->GetData() + pStream->GetLength());
}

// Little-endian: PutU32(out, 6) appends 06 00 00 00.
void PutU32(tBytes& out, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU16(tBytes& out, uint16_t value)
{
	out.push_back(static_cast<uint8_t>(value));
	out.push_back(static_cast<uint8_t>(value >> 8));
}

// Overwrites four bytes at offset in the same little-endian order, for patching saved files.
void SetU32(tBytes& bytes, size_t offset, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// One length byte, then the characters with no terminator, so "src" becomes 03 followed by s, r,
// c.
void PutString(tBytes& out, const std::string& text)
{
	out.push_back(static_cast<uint8_t>(text.size())); // test strings stay below 128 bytes
	out.insert(out.end(), text.begin(), text.end());
}

// Names, texts, attributes and children, recursively; a description of the first difference.
std::string Difference(const CChunk* a, const CChunk* b)
{
	// Compares types and names first. For two elements it then compares their text, and looks up
	// each of a's attributes by key in b and compares its string form. Children follow in order,
	// and an empty result means equal.
	if (a->GetType() != b->GetType() || std::string(a->GetName()) != b->GetName())
		return std::string("chunk ") + a->GetName() + " vs " + b->GetName();
	auto* pA = dynamic_cast<const CElementChunk*>(a);
	auto* pB = dynamic_cast<const CElementChunk*>(b);
	if (pA && pB)
	{
		if (std::string(pA->GetText()) != pB->GetText())
			return std::string("text of ") + a->GetName();
		if (pA->GetAttributes()->GetCount() != pB->GetAttributes()->GetCount())
			return std::string("attribute count of ") + a->GetName();
		for (const auto& [key, pValue] : pA->GetAttributes()->GetMap())
		{
			const char* szOther = pB->Attribute(key.c_str());
			if (!szOther || std::string(pValue->ToString()) != szOther)
				return "attribute " + key + " of " + a->GetName();
		}
	}
	if (a->GetChildCount() != b->GetChildCount())
		return std::string("child count of ") + a->GetName();
	for (size_t i = 0; i < a->GetChildCount(); ++i)
	{
		std::string diff = Difference(a->GetChild(i), b->GetChild(i));
		if (!diff.empty())
			return diff;
	}
	return "";
}

// A chain of nested elements `depth` levels below the root.
std::unique_ptr<CElementChunk> BuildChain(unsigned depth)
{
	// Each child is added under the previous tip, so depth 3 gives four nested elements all named
	// level, owned through the root.
	std::unique_ptr<CElementChunk> pRoot(new CElementChunk());
	pRoot->SetName("level");
	CElementChunk* pTip = pRoot.get();
	for (unsigned i = 0; i < depth; ++i)
	{
		CElementChunk* pChild = new CElementChunk();
		pChild->SetName("level");
		pTip->AddChild(pChild);
		pTip = pChild;
	}
	return pRoot;
}

} // namespace

TEST(HBF, XmlAndEveryBinaryFormGiveTheSameTree)
{
	std::unique_ptr<CElementChunk> pXml = LoadText(META_XML);
	ASSERT_NE(pXml, nullptr);
	EXPECT_STREQ(pXml->GetName(), "meta");
	EXPECT_EQ(pXml->GetChildCount(), 6u);
	EXPECT_EQ(pXml->GetParent(), nullptr);

	// The middle argument is the child index to start searching from, as the loop in the next test
	// shows.
	auto* pSettings = static_cast<CElementChunk*>(pXml->FindChunk(CHUNK_ELEMENT, 0, "settings"));
	ASSERT_NE(pSettings, nullptr);
	// The CDATA section supplies the settings text with its < kept literally; the value child has
	// the text 5.
	EXPECT_STREQ(pSettings->GetText(), "x < y");
	EXPECT_STREQ(static_cast<CElementChunk*>(pSettings->GetChild(0))->GetText(), "5");

	struct
	{
		bool compressed;
		uint32_t version;
	} forms[] = {{false, 8}, {true, 8}, {false, 7}, {true, 7}};
	tBytes first;
	for (const auto& form : forms)
	{
		SCOPED_TRACE(testing::Message() << "compressed " << form.compressed << " version " << form.version);
		tBytes bytes = Save(*pXml, form.compressed, form.version);
		ASSERT_GE(bytes.size(), 4u);
		EXPECT_EQ(memcmp(bytes.data(), "HBF", 3), 0);
		std::unique_ptr<CElementChunk> pBinary = LoadBytes(bytes);
		ASSERT_NE(pBinary, nullptr);
		EXPECT_EQ(Difference(pXml.get(), pBinary.get()), "");
		EXPECT_EQ(pBinary->GetParent(), nullptr);
		EXPECT_EQ(pBinary->GetVersion(), form.version);
		EXPECT_EQ(pBinary->GetChild(2)->GetVersion(), form.version);
	}
}

TEST(HBF, FindChunkFoldsCaseButAttributeDoesNot)
{
	std::unique_ptr<CElementChunk> pMeta = LoadText(META_XML);
	ASSERT_NE(pMeta, nullptr);

	std::vector<std::string> sources;
	// Each search resumes one past the last match's index. The three differently cased script
	// elements therefore come back in document order, and the loop ends on null.
	for (CChunk* pChunk = pMeta->FindChunk(CHUNK_ELEMENT, 0, "script"); pChunk;
		 pChunk = pMeta->FindChunk(CHUNK_ELEMENT, pChunk->GetIndex() + 1, "script"))
		sources.push_back(static_cast<CElementChunk*>(pChunk)->Attribute("src"));
	EXPECT_EQ(sources, (std::vector<std::string>{"server.lua", "client.lua", "shared.lua"}));
	// Names must match whole, and the chunk type filter applies too.
	EXPECT_EQ(pMeta->FindChunk(CHUNK_ELEMENT, 0, "scrip"), nullptr);
	EXPECT_EQ(pMeta->FindChunk(CHUNK_DATA, 0, "script"), nullptr);

	CElementChunk* pScript = pMeta->FindElement("SCRIPT");
	ASSERT_NE(pScript, nullptr);
	size_t uLength = 0;
	// The optional length out-parameter gets 10, the length of "server.lua". Attribute names,
	// unlike element names, are case-sensitive.
	EXPECT_STREQ(pScript->Attribute("src", &uLength), "server.lua");
	EXPECT_EQ(uLength, 10u);
	EXPECT_EQ(pScript->Attribute("SRC"), nullptr);
	EXPECT_EQ(pScript->Attribute("missing"), nullptr);

	// Only string values count as attributes.
	pScript->GetAttributes()->Set("count", new CArgumentInteger(3));
	EXPECT_EQ(pScript->Attribute("count"), nullptr);
}

TEST(HBF, XmlTextIsTheFirstChildNodeOnlyWhenItIsText)
{
	// Text is taken only from a leading text node. A comment or an element first gives empty text,
	// and text after a child is ignored.
	struct
	{
		const char* xml;
		const char* text;
	} cases[] = {
		{"<a>hello<b/>tail</a>", "hello"},
		{"<a><!--note-->hello</a>", ""},
		{"<a><b/>hello</a>", ""},
		{"<a/>", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.xml);
		std::unique_ptr<CElementChunk> pElement = LoadText(c.xml);
		ASSERT_NE(pElement, nullptr);
		EXPECT_STREQ(pElement->GetText(), c.text);
	}
}

TEST(HBF, TextEncodingsAndMalformedXml)
{
	// The UTF-16 strings contain zero bytes, so their length is given as 10 explicitly. The
	// little-endian mark loads while the big-endian one does not, and every case that loads must
	// be the element a.
	struct
	{
		const char* what;
		std::string bytes;
		bool loads;
	} cases[] = {
		{"UTF-8 mark", std::string("\xEF\xBB\xBF<a x=\"1\"/>"), true},
		{"UTF-16 little-endian mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
		{"UTF-16 big-endian mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), false},
		{"empty", "", false},
		{"unclosed element", "<a><b></a>", false},
		{"plain text", "plain text", false},
		{"no element", "<?xml version=\"1.0\"?><!-- only a comment -->", false},
		{"two bytes", "<a", false},
		{"HBF magic only", "HBF", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::unique_ptr<CElementChunk> pElement = LoadText(c.bytes);
		EXPECT_EQ(pElement != nullptr, c.loads);
		if (pElement)
		{
			EXPECT_STREQ(pElement->GetName(), "a");
		}
	}
}

TEST(HBF, UnsupportedVersionsAndStorageAreRejected)
{
	std::unique_ptr<CElementChunk> pMeta = LoadText(META_XML);
	ASSERT_NE(pMeta, nullptr);
	for (bool bCompressed : {false, true})
	{
		tBytes bytes = Save(*pMeta, bCompressed);
		ASSERT_NE(LoadBytes(bytes), nullptr);
		// The version word sits at offset 4, after the four-byte magic. 0, 5, 9 and the maximum
		// are refused, while 6, 7 and 8 load in other tests.
		for (uint32_t version : {0u, 5u, 9u, 0xFFFFFFFFu})
		{
			tBytes patched = bytes;
			SetU32(patched, 4, version);
			EXPECT_EQ(LoadBytes(patched), nullptr) << "version " << version;
		}
		tBytes storage = bytes;
		// Byte 3 selects plain or compressed storage, and an unknown value there is refused.
		storage[3] = 'X';
		EXPECT_EQ(LoadBytes(storage), nullptr);
	}
}

TEST(HBF, ReadsVersion6Records)
{
	// Element payload: text, then the attribute map (one string attribute).
	tBytes payload;
	PutString(payload, "body");
	// A count of one, the string argument tag, then the name and value. The payload totals 5 + 1 +
	// 1 + 4 + 6 = 17 bytes.
	payload.push_back(1);
	payload.push_back(ARGUMENT_STRING);
	PutString(payload, "src");
	PutString(payload, "x.lua");

	// A version 6 record has a 16-bit header size covering the name plus two extra bytes. A 32-bit
	// body size follows, covering the 4-byte data size, the data and three extra bytes, then a
	// 16-bit child count and the children. For Script the header size is 1 + 6 + 2 = 9 and the
	// body size 4 + 17 + 3 = 24. The reader must use these sizes to skip the extras.
	auto record = [](const std::string& name, const tBytes& data, uint16_t children, const tBytes& childBytes) {
		tBytes out;
		const tBytes headerExtra = {0xAA, 0xBB}; // header bytes a reader must skip
		PutU16(out, static_cast<uint16_t>(1 + name.size() + headerExtra.size()));
		PutString(out, name);
		out.insert(out.end(), headerExtra.begin(), headerExtra.end());
		const tBytes bodyExtra = {0xCC, 0xDD, 0xEE};
		PutU32(out, static_cast<uint32_t>(4 + data.size() + bodyExtra.size()));
		PutU32(out, static_cast<uint32_t>(data.size()));
		out.insert(out.end(), data.begin(), data.end());
		out.insert(out.end(), bodyExtra.begin(), bodyExtra.end());
		PutU16(out, children);
		out.insert(out.end(), childBytes.begin(), childBytes.end());
		return out;
	};

	tBytes leaf;
	PutU32(leaf, CHUNK_ELEMENT);
	tBytes leafRecord = record("Script", payload, 0, {});
	leaf.insert(leaf.end(), leafRecord.begin(), leafRecord.end());
	tBytes document;
	PutU32(document, CHUNK_ELEMENT);
	tBytes documentRecord = record("meta", {}, 1, leaf);
	document.insert(document.end(), documentRecord.begin(), documentRecord.end());

	// The magic "HBF" with 0xFF for plain storage, version 6, then a nameless root record holding
	// the meta document. Load returns the document rather than the root.
	tBytes file = {'H', 'B', 'F', 0xFF};
	PutU32(file, 6);
	PutU32(file, CHUNK_ROOT);
	tBytes rootRecord = record("", {}, 1, document);
	file.insert(file.end(), rootRecord.begin(), rootRecord.end());

	std::unique_ptr<CElementChunk> pMeta = LoadBytes(file);
	ASSERT_NE(pMeta, nullptr);
	EXPECT_STREQ(pMeta->GetName(), "meta");
	EXPECT_EQ(pMeta->GetVersion(), 6u);
	// Found under the case-folded name, with its text and attribute read from the version 6
	// payload.
	CElementChunk* pScript = pMeta->FindElement("script");
	ASSERT_NE(pScript, nullptr);
	EXPECT_STREQ(pScript->GetText(), "body");
	EXPECT_STREQ(pScript->Attribute("src"), "x.lua");
}

TEST(HBF, UnregisteredChildKeepsNameAndChildrenAndSkipsItsPayload)
{
	const uint32_t UNKNOWN_TYPE = 4242;
	// Any type without a registered factory works here; the ASSERT confirms this one has none.
	ASSERT_FALSE(CChunkTypes::IsRegistered(UNKNOWN_TYPE));

	CElementChunk document;
	document.SetName("doc");
	CDataChunk* pOdd = new CDataChunk(UNKNOWN_TYPE);
	pOdd->SetName("odd");
	const uint8_t rgPayload[] = {1, 2, 3, 4, 5};
	pOdd->SetData(rgPayload, sizeof(rgPayload));
	CElementChunk* pInner = new CElementChunk();
	pInner->SetName("inner");
	pOdd->AddChild(pInner);
	document.AddChild(pOdd);
	// Two siblings follow the unknown chunk, showing that reading resumes correctly after its
	// payload is skipped.
	CHistoryChunk* pHistory = new CHistoryChunk();
	pHistory->SetText("edited", 6);
	document.AddChild(pHistory);
	CElementChunk* pAfter = new CElementChunk();
	pAfter->SetName("after");
	pAfter->SetText("still here");
	document.AddChild(pAfter);

	std::unique_ptr<CElementChunk> pLoaded = LoadBytes(Save(document, false));
	ASSERT_NE(pLoaded, nullptr);
	ASSERT_EQ(pLoaded->GetChildCount(), 3u);
	CChunk* pChunk = pLoaded->GetChild(0);
	// Without a factory the chunk keeps its type, name and child, but it is not a CDataChunk, and
	// its five payload bytes are skipped.
	EXPECT_EQ(pChunk->GetType(), UNKNOWN_TYPE);
	EXPECT_STREQ(pChunk->GetName(), "odd");
	EXPECT_EQ(dynamic_cast<CDataChunk*>(pChunk), nullptr);
	ASSERT_EQ(pChunk->GetChildCount(), 1u);
	EXPECT_STREQ(pChunk->GetChild(0)->GetName(), "inner");
	auto* pReadHistory = dynamic_cast<CHistoryChunk*>(pLoaded->GetChild(1));
	ASSERT_NE(pReadHistory, nullptr);
	EXPECT_STREQ(pReadHistory->GetText(), "edited");
	EXPECT_STREQ(static_cast<CElementChunk*>(pLoaded->GetChild(2))->GetText(), "still here");

	// Registered as data, the same bytes keep their payload.
	CChunkTypes::Register(UNKNOWN_TYPE, [](uint32_t type) -> CChunk* { return new CDataChunk(type); });
	// The factory is reset to null straight after this load, before any ASSERT could return early
	// and leave it registered.
	std::unique_ptr<CElementChunk> pTyped = LoadBytes(Save(document, false));
	CChunkTypes::Register(UNKNOWN_TYPE, nullptr);
	ASSERT_NE(pTyped, nullptr);
	auto* pData = dynamic_cast<CDataChunk*>(pTyped->GetChild(0));
	ASSERT_NE(pData, nullptr);
	EXPECT_EQ(tBytes(pData->GetData(), pData->GetData() + pData->GetSize()), tBytes(rgPayload, rgPayload + 5));
}

TEST(HBF, ChildrenKeepTheirIndexWhenOneIsOrphaned)
{
	std::unique_ptr<CElementChunk> pMeta = LoadText(META_XML);
	ASSERT_NE(pMeta, nullptr);
	// pSecond takes ownership, so the orphaned chunk is freed when the test ends. The five
	// remaining children are renumbered 0 to 4, and Script, formerly third, is now at index 1.
	std::unique_ptr<CChunk> pSecond(pMeta->GetChild(1));
	pSecond->Orphan();
	EXPECT_EQ(pSecond->GetParent(), nullptr);
	ASSERT_EQ(pMeta->GetChildCount(), 5u);
	for (size_t i = 0; i < pMeta->GetChildCount(); ++i)
		EXPECT_EQ(pMeta->GetChild(i)->GetIndex(), i);
	EXPECT_STREQ(pMeta->GetChild(1)->GetName(), "Script");

	// Deleting an attached chunk detaches it first.
	delete pMeta->GetChild(0);
	// Four children remain, and Script moves to index 0.
	ASSERT_EQ(pMeta->GetChildCount(), 4u);
	EXPECT_STREQ(pMeta->GetChild(0)->GetName(), "Script");
	EXPECT_EQ(pMeta->GetChild(0)->GetIndex(), 0u);
}

TEST(HBF, NestingBeyondTheLimitIsRefused)
{
	// Saving the deeper chain works, but loading it is refused. A chain ten levels under the limit
	// loads, here from the compressed form.
	std::unique_ptr<CElementChunk> pDeep = BuildChain(CHUNK_MAX_DEPTH + 10);
	EXPECT_EQ(LoadBytes(Save(*pDeep, false)), nullptr);
	std::unique_ptr<CElementChunk> pShallow = BuildChain(CHUNK_MAX_DEPTH - 10);
	EXPECT_NE(LoadBytes(Save(*pShallow, true)), nullptr);
}

TEST(HBF, DamagedFilesLoadAsNullOrSurviveWithoutOverrun)
{
	std::unique_ptr<CElementChunk> pMeta = LoadText(META_XML);
	ASSERT_NE(pMeta, nullptr);
	for (bool bCompressed : {false, true})
	{
		SCOPED_TRACE(bCompressed ? "compressed" : "plain");
		tBytes bytes = Save(*pMeta, bCompressed);
		// Every proper prefix of a saved file, from zero bytes up to one short of the full length,
		// must load as null.
		for (size_t uLength = 0; uLength < bytes.size(); ++uLength)
			EXPECT_EQ(LoadBytes(tBytes(bytes.begin(), bytes.begin() + uLength)), nullptr) << "length " << uLength;

		// Every byte replaced by values that make sizes and counts huge, zero or off by one:
		// the loader may accept or refuse, but must stay inside the buffer (ASan watches).
		// Damaged attribute maps log warnings; they are not what this test looks at.
		testing::internal::CaptureStdout();
		for (size_t i = 0; i < bytes.size(); ++i)
		{
			// Writes 0x00, 0xFF, 0x7F and the old value plus one at every position in turn. The
			// result is discarded because either outcome is allowed, and the unique_ptr frees any
			// tree.
			for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(bytes[i] + 1)})
			{
				tBytes damaged = bytes;
				damaged[i] = value;
				LoadBytes(damaged);
			}
		}
		testing::internal::GetCapturedStdout();
	}
}

TEST(HBF, CompressedSizesThatDisagreeWithTheBodyAreRejected)
{
	std::unique_ptr<CElementChunk> pMeta = LoadText(META_XML);
	ASSERT_NE(pMeta, nullptr);
	tBytes bytes = Save(*pMeta, true);
	// "HBFZ", version, the unused version-8 value, then the three size fields.
	const size_t UNCOMPRESSED = 12;
	// Byte offsets: magic 0 to 3, version at 4, unused at 8, uncompressed size at 12, compressed
	// size at 16, a third size at 20, and the compressed body from 24, as the ASSERT below
	// confirms.
	const size_t COMPRESSED = 16;
	uint32_t uUncompressed, uCompressed;
	memcpy(&uUncompressed, &bytes[UNCOMPRESSED], 4);
	memcpy(&uCompressed, &bytes[COMPRESSED], 4);
	ASSERT_EQ(uCompressed, bytes.size() - 24);

	// Each case changes one size field and must be refused. For the uncompressed size that means
	// one less or one more than the real inflated size, zero, or the maximum. For the compressed
	// size it means one past the end, huge, or zero.
	struct
	{
		const char* what;
		size_t offset;
		uint32_t value;
	} cases[] = {
		{"inflates beyond the announced size", UNCOMPRESSED, uUncompressed - 1},
		{"inflates short of the announced size", UNCOMPRESSED, uUncompressed + 1},
		{"announces more than the limit", UNCOMPRESSED, 0xFFFFFFFFu},
		{"announces nothing", UNCOMPRESSED, 0},
		{"compressed bytes past the end", COMPRESSED, uCompressed + 1},
		{"compressed size huge", COMPRESSED, 0xFFFFFFFFu},
		{"compressed size zero", COMPRESSED, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		tBytes damaged = bytes;
		SetU32(damaged, c.offset, c.value);
		EXPECT_EQ(LoadBytes(damaged), nullptr);
	}
}

TEST(HBF, RecordSizesPastTheEndAreRejected)
{
	CElementChunk document;
	document.SetName("d");
	document.SetText("t");
	tBytes bytes = Save(document, false);
	// Plain version 8: "HBF", 0xFF, version, unused, root type, root record (name 0,
	// payload size 0, child count 1), child type, then the document's record.
	const size_t ROOT_PAYLOAD = 17;
	// Traced from the layout above: four magic bytes, version at 4, unused at 8, root type at 12,
	// and the root's empty name as one length byte at 16. Then come the payload size at 17, child
	// count at 21, child type at 25, the document's name length at 29 with 'd' at 30, and its
	// payload size at 31.
	const size_t ROOT_CHILDREN = 21;
	const size_t DOCUMENT_PAYLOAD = 31;
	ASSERT_EQ(bytes[29], 1u); // the document's name length
	// Root payload sizes of the maximum or the whole file length, child counts of the maximum or
	// one more than present, and document payload sizes that run past the buffer must each be
	// refused.
	struct
	{
		size_t offset;
		uint32_t value;
	} cases[] = {
		{ROOT_PAYLOAD, 0xFFFFFFFFu},
		{ROOT_PAYLOAD, static_cast<uint32_t>(bytes.size())},
		{ROOT_CHILDREN, 0xFFFFFFFFu},
		{ROOT_CHILDREN, 2},
		{DOCUMENT_PAYLOAD, 0xFFFFFFF0u},
		{DOCUMENT_PAYLOAD, static_cast<uint32_t>(bytes.size() - DOCUMENT_PAYLOAD)},
	};
	// The unpatched file must load, so each refusal below comes from its one patched field.
	ASSERT_NE(LoadBytes(bytes), nullptr);
	for (const auto& c : cases)
	{
		tBytes damaged = bytes;
		SetU32(damaged, c.offset, c.value);
		EXPECT_EQ(LoadBytes(damaged), nullptr) << "offset " << c.offset << " value " << c.value;
	}
}
