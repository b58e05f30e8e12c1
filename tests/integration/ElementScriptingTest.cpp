// A resource spawns each joining client's player: the client is sent the element in a
// create list and then learns that it is its player; network events go both ways.
#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

// One server-side Lua script, loaded from the resource directory that the test writes below.
const char SPAWNER_META[] = "<meta author=\"tests\"><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";

// On join the script spawns the client's player at (1, 2, 3). Its network handler answers with the
// number plus one and the sender's player, so the reply carries one plain argument and one element
// argument.
const char SPAWNER_SCRIPT[] =
	"addEventHandler('OnPlayerJoined', function(event, client)\n"
	"  spawnPlayer(client, Vec3(1, 2, 3), 0, 'skin')\n"
	"end)\n"
	"addNetworkHandler('Ping', function(client, n)\n"
	"  triggerNetworkEvent('Pong', client, n + 1, client.player)\n"
	"end)\n";

class CElementScriptingTest : public CClientSessionTest
{
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CElementScriptingTest, NetworkModes(), NetworkModeName);

TEST_P(CElementScriptingTest, AJoiningClientGetsItsSpawnedPlayerAndAnswersToItsEvents)
{
	ASSERT_TRUE(m_Server.WriteFile("resources/spawner/meta.xml", SPAWNER_META));
	ASSERT_TRUE(m_Server.WriteFile("resources/spawner/server.lua", SPAWNER_SCRIPT));
	StartSession("<resources><resource src=\"spawner\"/></resources>");

	CTestClient ada;
	ASSERT_TRUE(AdmitAndJoin(ada, "Ada"));
	// value_or(-1) turns a missing player id into a failed check, so the wait ends only once an id
	// above zero has arrived.
	ASSERT_TRUE(ada.WaitUntil([&ada] { return ada.GetPlayerId().value_or(-1) > 0; })) << m_Server.GetOutput(true);
	const int32_t iPlayer = *ada.GetPlayerId();

	// The element came in a create list before the client was told it is its player.
	const tReceivedPacket* pCreate = ada.FindPacket(PACKET_CREATE_LIST);
	ASSERT_NE(pCreate, nullptr);
	const auto created = CreatedElements(pCreate->m_Body);
	EXPECT_NE(std::find(created.begin(), created.end(), std::make_pair(30, iPlayer)), created.end());
	const std::vector<uint32_t> ids = PacketIds(ada);
	const auto firstCreate = std::find(ids.begin(), ids.end(), static_cast<uint32_t>(PACKET_CREATE_LIST));
	// Index of the last player packet. It stays 0 when none came, which makes the check below
	// fail. For ids [create, other, player] the first create is at 0 and the last player is at 2,
	// and 0 < 2 passes.
	size_t uLastPlayer = 0;
	for (size_t i = 0; i < ids.size(); ++i)
		uLastPlayer = ids[i] == PACKET_PLAYER ? i : uLastPlayer;
	EXPECT_LT(static_cast<size_t>(firstCreate - ids.begin()), uLastPlayer);

	Vantor3D::CArgumentArray arguments;
	arguments.AddNumber(41);
	// 41 goes out, so the handler's n + 1 must come back as 42.
	ASSERT_TRUE(ada.NetworkEvent("PING", arguments));
	ASSERT_TRUE(ada.WaitUntil([&ada] { return !ada.GetNetworkEvents().empty(); })) << m_Server.GetOutput(true);
	const tNetworkEvent& pong = ada.GetNetworkEvents().front();
	EXPECT_EQ(pong.m_strName, "Pong");
	ASSERT_EQ(pong.m_pArguments->GetArrayCount(), 2u);
	int32_t iAnswer = 0;
	ASSERT_TRUE(pong.m_pArguments->GetAt(0)->IsNumber());
	pong.m_pArguments->GetAt(0)->ToNumber(iAnswer);
	EXPECT_EQ(iAnswer, 42);
	// Only position 1 of the reply is flagged as an element, and its number is the id of Ada's own
	// player.
	EXPECT_EQ(pong.m_ElementArguments, std::vector<size_t>{1});
	int32_t iElement = -1;
	pong.m_pArguments->GetAt(1)->ToNumber(iElement);
	EXPECT_EQ(iElement, iPlayer);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
