/*
 * Feeds hand-built datagrams to the query handler and compares the reply bytes exactly. Each query
 * wraps one datagram in a fake socket, calls ReceiveDatagram and collects the packets sent back.
 * The fixture passes its source to Refresh first, and a later Refresh replaces what replies are
 * built from. The return value says whether the handler claimed the datagram, which is separate
 * from whether it replied. The tests cover short and detailed replies, section selection, wire
 * limits on counts and texts, fitting one datagram, reply budgets, and datagrams refused or
 * swallowed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FarrowGameProtocolHandler.h"
#include "Network/NetServer.h"
#include "Network/Packet.h"

using namespace Vantor3D;

namespace
{

using tBytes = std::vector<uint8_t>;

// Holds the datagram in a buffer of exactly its size, so that the sanitizer catches
// any read past its end, and records every reply.
class CFakeSocket : public INetSocket
{
public:
	explicit CFakeSocket(const tBytes& datagram)
		: m_pData(std::make_unique<uint8_t[]>(datagram.size())), m_uLength(datagram.size())
	{
		std::copy(datagram.begin(), datagram.end(), m_pData.get());
	}

	const uint8_t* GetData(size_t& length) override
	{
		length = m_uLength;
		return m_pData.get();
	}

	bool Send(Packet* pPacket) override
	{
		const uint8_t* pData = pPacket->GetData();
		m_Replies.emplace_back(pData, pData + pPacket->GetLength());
		return true;
	}

	uint32_t GetSourceIPv4() override { return m_uSource; }

	std::vector<tBytes> m_Replies;
	uint32_t m_uSource = 0x0100007F;

private:
	std::unique_ptr<uint8_t[]> m_pData;
	size_t m_uLength;
};

// Requests and replies open with these seven bytes. The type follows at index 7, and replies set
// it to 0x80 or 0x81.
const tBytes HEADER = {0xFF, 0xFF, 'F', 'G', 'P', 0, 1};

tBytes Concat(std::initializer_list<tBytes> parts)
{
	tBytes out;
	for (const tBytes& part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

// The wire form of a text: u8 (n + 1), the bytes, a zero.
tBytes Text(const std::string& text)
{
	tBytes out = {static_cast<uint8_t>(text.size() + 1)};
	out.insert(out.end(), text.begin(), text.end());
	out.push_back(0);
	return out;
}

class QueryProtocolTest : public testing::Test
{
protected:
	// The player in slot 255 never appears in a reply, so the detailed reply counts 2 players.
	QueryProtocolTest()
	{
		m_Source.m_iGameId = 0x102;
		m_Source.m_bPassworded = true;
		m_Source.m_szServerName = "Srv";
		m_Source.m_szGameMode = "DM";
		m_Source.m_szMapName = "Bay";
		m_Source.m_uClientCount = 2;
		m_Source.m_uPlayerLimit = 300;
		m_Source.m_Players = {{0, "Ann"}, {3, "Bo"}, {255, "Console"}};
		m_Source.m_Rules = {{"a", "1"}, {"Version", "1.6.0"}};
		m_Handler.Refresh(m_Source);
	}

	struct tOutcome
	{
		bool m_bConsumed;
		std::vector<tBytes> m_Replies;
	};

	tOutcome Query(const tBytes& datagram)
	{
		CFakeSocket socket(datagram);
		bool bConsumed = m_Handler.ReceiveDatagram(&socket);
		return {bConsumed, socket.m_Replies};
	}

	// Returns an empty vector when nothing was sent, so a missing reply fails the comparison
	// instead of indexing past the end.
	tBytes Reply(const tBytes& datagram)
	{
		tOutcome outcome = Query(datagram);
		EXPECT_TRUE(outcome.m_bConsumed);
		EXPECT_EQ(outcome.m_Replies.size(), 1u);
		return outcome.m_Replies.empty() ? tBytes{} : outcome.m_Replies[0];
	}

	tQuerySource m_Source;
	CFarrowGameProtocolHandler m_Handler;
};

TEST_F(QueryProtocolTest, RequestsOtherThanDetailedGetTheShortReply)
{
	const tBytes shortReply = Concat({HEADER, {0x80}});
	for (uint8_t ucType : {0, 2, 0x81, 0xFF})
	{
		SCOPED_TRACE(static_cast<int>(ucType));
		EXPECT_EQ(Reply(Concat({HEADER, {ucType}})), shortReply);
		EXPECT_EQ(Reply(Concat({HEADER, {ucType, 0x0F, 0xFF}})), shortReply);
	}
	EXPECT_EQ(shortReply.size(), 8u);
}

TEST_F(QueryProtocolTest, DetailedRepliesCarryTheRequestedSectionsInTheirOrder)
{
	// Players are encoded as count 2, mask 0x03, then a slot and a name for each. Rules are count
	// 2, then name and value texts. Replies carry 0x81, then 0x02 here where the source is
	// passworded (0x00 in the later tests whose sources are not), then the kept section mask.
	const tBytes info = Concat({{0x7F}, Text("Rastan Reprisals: Multiplay"), {5}, Text("Srv"), Text("DM"), Text("Bay"),
		{2, 44}});
	const tBytes players = Concat({{2, 0x03, 0}, Text("Ann"), {3}, Text("Bo")});
	const tBytes rules = Concat({{2}, Text("a"), Text("1"), Text("Version"), Text("1.6.0")});
	struct tCase
	{
		const char* m_szName;
		tBytes m_Request;
		tBytes m_Body;
	};
	// Section bits are 0x01 information, 0x02 players, 0x04 reserved and 0x08 rules, answered in
	// that order. Information and players each read a field mask, reserved reads one byte and
	// answers 0, and player mask bit 0x40 adds one byte that is skipped. A section mask of 0xFF
	// keeps 0x0F, an information mask keeps 0x7F and a player mask keeps 0x03.
	const tCase cases[] = {
		{"no sections", {0x00}, {0x00}},
		// Mask bits outside their ranges are dropped; the ignored bytes are skipped.
		{"everything", {0xFF, 0xFF, 0xAA, 0xFF, 0xBB}, Concat({{0x0F}, info, {0}, players, rules})},
		{"reserved section, ignored byte", {0x04, 0x99}, {0x04, 0}},
		{"information, some fields", {0x01, 0x26}, Concat({{0x01, 0x26, 5}, Text("Srv"), {2}})},
		{"players, slots only", {0x02, 0x01}, {0x02, 2, 0x01, 0, 3}},
		{"players, names only, ignored byte", {0x02, 0x42, 0x77}, Concat({{0x02, 2, 0x02}, Text("Ann"), Text("Bo")})},
		{"players, empty mask", {0x02, 0x00}, {0x02, 2, 0x00}},
		{"rules", {0x08}, Concat({{0x08}, rules})},
		{"rules before players in the request bits", {0x0A, 0x02}, Concat({{0x0A, 2, 0x02}, Text("Ann"), Text("Bo"), rules})},
	};
	for (const tCase& c : cases)
	{
		SCOPED_TRACE(c.m_szName);
		EXPECT_EQ(Reply(Concat({HEADER, {1}, c.m_Request})), Concat({HEADER, {0x81, 0x02}, c.m_Body}));
	}
}

TEST_F(QueryProtocolTest, EmptyServerListsNoPlayersAndNoPlayerMask)
{
	tQuerySource source;
	source.m_Players = {{255, "Console"}, {256, "Beyond"}};
	m_Handler.Refresh(source);
	// Slots 255 and 256 are left out. The players section is then only a 0 count, without the
	// requested 0x03 mask, and the rules section is another 0.
	const tBytes expected = Concat({HEADER, {0x81, 0x00, 0x0B, 0x7F}, Text("Rastan Reprisals: Multiplay"), {4},
		Text(""), Text(""), Text(""), {0, 0}, {0}, {0}});
	EXPECT_EQ(Reply(Concat({HEADER, {1, 0x0B, 0x7F, 0x03}})), expected);
	EXPECT_EQ(m_Handler.CopySnapshot()->m_uPlayerCount, 0u);
}

TEST_F(QueryProtocolTest, RefreshReplacesTheWholeSnapshot)
{
	tQuerySource source;
	source.m_bPassworded = false;
	source.m_szServerName = "Other";
	source.m_Players = {{7, "Cy"}};
	m_Handler.Refresh(source);
	const tBytes expected = Concat({HEADER, {0x81, 0x00, 0x0B, 0x06, 4}, Text("Other"), {1, 0x03, 7}, Text("Cy"), {0}});
	EXPECT_EQ(Reply(Concat({HEADER, {1, 0x0B, 0x06, 0x03}})), expected);
}

TEST_F(QueryProtocolTest, CountsStopAt255AndTextsAt254OnTheWire)
{
	// Empty rules, so that 255 of them fit one datagram.
	tQuerySource source;
	// The snapshot keeps 256 of the 300 rules, but the single count byte stops at 255. Each empty
	// rule costs 4 bytes: a length of 1 and a zero for its name, and the same for its value.
	source.m_Rules.assign(300, {"", ""});
	m_Handler.Refresh(source);
	EXPECT_EQ(m_Handler.CopySnapshot()->m_uRuleCount, 256u);
	tBytes expected = Concat({HEADER, {0x81, 0x00, 0x08, 255}});
	for (int i = 0; i < 255; ++i)
		expected.insert(expected.end(), {1, 0, 1, 0});
	EXPECT_EQ(Reply(Concat({HEADER, {1, 0x08}})), expected);

	const std::string longValue(400, 'v');
	source.m_Rules.assign(3, {"r", longValue.c_str()});
	m_Handler.Refresh(source);
	// The 400 characters are stored as 255 but sent as 254, because the length byte holds n + 1
	// and cannot exceed 255.
	EXPECT_EQ(std::string(m_Handler.CopySnapshot()->m_Rules[0].m_Value.m_szText), std::string(255, 'v'));
	const tBytes rule = Concat({Text("r"), Text(std::string(254, 'v'))});
	EXPECT_EQ(Reply(Concat({HEADER, {1, 0x08}})), Concat({HEADER, {0x81, 0x00, 0x08, 3}, rule, rule, rule}));
}

// A reply that would not fit one datagram lists the players, then the rules, up to the
// last entry that fits; each count says how many follow.
TEST_F(QueryProtocolTest, RepliesFitOneDatagramCuttingPlayersThenRules)
{
	std::vector<std::string> names;
	for (int i = 0; i < 200; ++i)
		names.push_back(std::string(28, 'a' + i % 26) + std::to_string(i % 10) + "x");
	tQuerySource source;
	for (size_t i = 0; i < names.size(); ++i)
		source.m_Players.push_back({static_cast<uint32_t>(i), names[i].c_str()});
	source.m_Rules.assign(50, {"r0", "1"});
	m_Handler.Refresh(source);

	// 10 bytes of header, 2 of player count and mask, 33 per player, 1 for the rules'
	// count: 41 players leave room for 3 rules of 7 bytes.
	tBytes expected = Concat({HEADER, {0x81, 0x00, 0x0A, 41, 0x03}});
	for (size_t i = 0; i < 41; ++i)
		expected = Concat({expected, {static_cast<uint8_t>(i)}, Text(names[i])});
	expected = Concat({expected, {3}, Text("r0"), Text("1"), Text("r0"), Text("1"), Text("r0"), Text("1")});
	const tBytes reply = Reply(Concat({HEADER, {1, 0x0A, 0x03}}));
	EXPECT_EQ(reply, expected);
	EXPECT_LE(reply.size(), CFarrowGameProtocolHandler::MAX_REPLY);
}

// A flood from one address gets at most its budget of reply bytes, whatever it sends;
// other addresses keep theirs until the total is spent, and budgets refill with time.
TEST_F(QueryProtocolTest, RepliesStayWithinTheBudgetsOfTheAddressAndOfEveryone)
{
	// The expectations below treat 2000 as one address's burst, 5000 as the total shared by all
	// addresses, and 1000 as what an address regains per second. Each flood passes its own time.
	m_Handler.SetLimits({1000, 2000, 3000, 5000});
	const tBytes request = Concat({HEADER, {1, 0x0B, 0x7F, 0x03}});
	auto flood = [&](uint32_t source, uint64_t nowMs, int count) {
		CFakeSocket socket(request);
		socket.m_uSource = source;
		for (int i = 0; i < count; ++i)
			EXPECT_TRUE(m_Handler.ReceiveDatagram(&socket, nowMs));
		size_t uBytes = 0;
		for (const tBytes& reply : socket.m_Replies)
			uBytes += reply.size();
		return uBytes;
	};
	// For the fixture's source this reply is 93 bytes: 10 of header, 47 of information, 13 of
	// players and 23 of rules.
	const size_t uReply = Reply(request).size();
	const size_t uBurst = 2000 / uReply * uReply;
	const uint64_t ullStart = 1000000;

	EXPECT_EQ(flood(1, ullStart, 500), uBurst);
	EXPECT_EQ(flood(1, ullStart, 500), 0u);
	EXPECT_EQ(flood(2, ullStart, 500), uBurst);
	// What the total has left after two bursts.
	const size_t uThird = flood(3, ullStart, 500);
	// With 93 bytes per reply, addresses 1 and 2 each get 21 replies, or 1953 bytes. That leaves
	// 5000 - 3906 = 1094, of which address 3 gets 11 replies, or 1023 bytes.
	EXPECT_EQ(uThird, (5000 - 2 * uBurst) / uReply * uReply);
	EXPECT_EQ(flood(4, ullStart, 500), 0u);
	// A second later address 1 has about 1000 bytes more.
	const size_t uLater = flood(1, ullStart + 1000, 500);
	EXPECT_GE(uLater, 1000 / uReply * uReply);
	EXPECT_LE(uLater, 1000 + uReply);
	// At most 64 of the 2500 flood requests are answered, so most of them are counted as dropped.
	EXPECT_GT(m_Handler.GetDroppedReplies(), 1500u);
}

TEST_F(QueryProtocolTest, ForeignDatagramsAreLeftToTheTransport)
{
	// None of these starts with the 0xFF 0xFF shared by every claimed datagram below. The handler
	// returns false and sends nothing, just as it does for a null socket.
	const tBytes datagrams[] = {{}, {0xFF}, {0xFF, 0xFE, 'F', 'G', 'P', 0, 1, 1, 0}, {0xFE, 0xFF}, {0x02, 0x34, 0x52, 0x54}};
	for (const tBytes& datagram : datagrams)
	{
		tOutcome outcome = Query(datagram);
		EXPECT_FALSE(outcome.m_bConsumed) << testing::PrintToString(datagram);
		EXPECT_TRUE(outcome.m_Replies.empty());
	}
	EXPECT_FALSE(m_Handler.ReceiveDatagram(nullptr));
}

TEST_F(QueryProtocolTest, MalformedQueriesAreSwallowedWithoutReply)
{
	// Each opens with 0xFF 0xFF and is claimed, but is too short or differs from HEADER in one of
	// its bytes 2 to 6.
	const tBytes datagrams[] = {
		{0xFF, 0xFF},
		{0xFF, 0xFF, 0x13, 0x37, 0xDE, 0xAD, 0xBE, 0xEF, 0x00},
		{0xFF, 0xFF, 'F', 'G', 'Q', 0, 1, 1, 0},
		{0xFF, 0xFF, 'F', 'G', 'P', 'X', 1, 1, 0},
		{0xFF, 0xFF, 'F', 'G', 'P', 0, 0, 1, 0},
		{0xFF, 0xFF, 'F', 'G', 'P', 0, 2, 2},
	};
	for (const tBytes& datagram : datagrams)
	{
		tOutcome outcome = Query(datagram);
		EXPECT_TRUE(outcome.m_bConsumed) << testing::PrintToString(datagram);
		EXPECT_TRUE(outcome.m_Replies.empty()) << testing::PrintToString(datagram);
	}
}

TEST_F(QueryProtocolTest, TruncatedRequestsAreNeverAnswered)
{
	// Every optional byte present: information, reserved, players with the extra byte.
	const tBytes full = Concat({HEADER, {1, 0x0F, 0x7F, 0x00, 0x43, 0x00}});
	for (size_t uLength = 2; uLength < full.size(); ++uLength)
	{
		tOutcome outcome = Query(tBytes(full.begin(), full.begin() + uLength));
		EXPECT_TRUE(outcome.m_bConsumed) << uLength;
		EXPECT_TRUE(outcome.m_Replies.empty()) << uLength;
	}
	tOutcome outcome = Query(full);
	ASSERT_EQ(outcome.m_Replies.size(), 1u);
	EXPECT_EQ(outcome.m_Replies[0][7], 0x81);
}

} // namespace
