// Network events between scripts: client events (packet 10) reach the handlers that
// server scripts added, and server scripts send events to one client or to everyone.
#include "ElementScripting/ElementScriptFixture.h"

#include <filesystem>
#include <fstream>

#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/Resource.h"

namespace ElementScriptTest
{
namespace
{

// The body of packet 10: the name, then the argument array.
Bytes EventBody(const char* name, const CArgumentArray& arguments)
{
	// Packet(0) reserves a header, which is dropped from the result so the body matches what
	// SentTo returns and what Receive expects.
	Packet packet(0);
	CBinaryWriter(&packet).WriteString(name);
	// A failed write fails the calling test instead of silently producing a short body.
	EXPECT_TRUE(arguments.Write(&packet));
	return Bytes(packet.GetData() + PACKET_HEADER_SIZE, packet.GetData() + packet.GetLength());
}

class NetworkEvents : public CElementScriptFixture
{
protected:
	void SetUp() override
	{
		CElementScriptFixture::SetUp();
		// Every event from ReceiveEvent arrives from Alice in slot 0.
		AddClient(0, "Alice");
	}

	// What the handlers captured, as text.
	std::string Captured() const
	{
		std::string text;
		for (const Strong<CArgument>& pValue : m_Captured)
		{
			if (!text.empty())
				text += ",";
			// Values are joined with commas in the order the handlers captured them; non-string
			// values appear as their type name.
			text += pValue->IsString() ? pValue->ToString() : pValue->GetTypeName();
		}
		return text;
	}

	void ReceiveEvent(const char* name, const CArgumentArray& arguments)
	{
		// Clearing first makes Captured reflect only this event's handlers.
		m_Captured.clear();
		Receive(0, 10, EventBody(name, arguments));
	}
};

TEST_F(NetworkEvents, HandlersRunNewestFirstWithTheClientAndTheArgumentsWhateverTheCase)
{
	// Both names match "PING" without regard to case. The handler added last runs first, and the
	// number 7 concatenates as "7", giving "second Alice7x,first Alice7x".
	ASSERT_TRUE(Run("addNetworkHandler('Ping', function(client, a, b) capture('first ' .. client.name .. a .. b) end)"
					" addNetworkHandler('pInG', function(client, a, b) capture('second ' .. client.name .. a .. b) end)"));
	CArgumentArray arguments;
	arguments.AddNumber(7);
	arguments.AddString("x");
	ReceiveEvent("PING", arguments);
	EXPECT_EQ(Captured(), "second Alice7x,first Alice7x");
	EXPECT_FALSE(HasLog("Network event PING not bound serverside"));
}

TEST_F(NetworkEvents, AHandlerRemovedDuringATriggerIsSkippedAndTheOthersRun)
{
	ASSERT_NE(StartResource("other", "addNetworkHandler('Ping', function() capture('other') end)"), nullptr);
	ASSERT_TRUE(Run("addNetworkHandler('Ping', function() capture('older') end)"
					" addNetworkHandler('Ping', function() capture('newest') removeNetworkHandler('ping') end)"));
	CArgumentArray none;
	ReceiveEvent("Ping", none);
	EXPECT_EQ(Captured(), "newest,other");
	ReceiveEvent("Ping", none);
	EXPECT_EQ(Captured(), "other");
	// removeNetworkHandler dropped both of the test resource's handlers, leaving only the one from
	// "other".
	EXPECT_EQ(m_pServer->GetResourceMgr()->GetNetworkHandlers()->GetHandlerCount("PING"), 1u);
}

TEST_F(NetworkEvents, StoppingAResourceRemovesOnlyItsHandlers)
{
	CResource* pOther = StartResource("other", "addNetworkHandler('Ping', function() capture('other') end)");
	ASSERT_NE(pOther, nullptr);
	ASSERT_TRUE(Run("addNetworkHandler('Ping', function() capture('test') end)"));
	// Stopping "other" takes only its handler; the test resource's handler is still bound.
	ASSERT_TRUE(pOther->Stop(false));
	CArgumentArray none;
	ReceiveEvent("Ping", none);
	EXPECT_EQ(Captured(), "test");
	// The first removal reports true because a handler was removed; the second finds none and
	// reports false.
	EXPECT_EQ(Text("removeNetworkHandler('Ping')"), "true");
	EXPECT_EQ(Text("removeNetworkHandler('Ping')"), "false");
}

TEST_F(NetworkEvents, UnboundAndUnreadableEventsAreWarnedAboutAndRunNothing)
{
	ASSERT_TRUE(Run("addNetworkHandler('Ping', function() capture('ran') end)"));
	CArgumentArray none;
	ReceiveEvent("Pong", none);
	EXPECT_TRUE(HasLog("Network event Pong not bound serverside"));

	// An element reference (tag 6) cannot come from a client.
	Bytes body = CExpected(0).Str("Ping").U8(1).U8(ARGUMENT_NETOBJECT).I32(1).Body();
	m_Captured.clear();
	Receive(0, 10, body);
	EXPECT_TRUE(m_Captured.empty());
	EXPECT_TRUE(HasLog("CArgument::Create(ARGUMENT_NETOBJECT) - Failed. (Argument 1 of 1)"));
	EXPECT_TRUE(HasLog("Failed to read network arguments for network event Ping."));

	// A truncated body is dropped without a handler running.
	Receive(0, 10, CExpected(0).U8(200).Body());
	EXPECT_TRUE(m_Captured.empty());
}

TEST_F(NetworkEvents, ScriptEventsReachOneClientOrEveryone)
{
	AddClient(1, "Bob");
	ASSERT_TRUE(Run("v = torvane.createVehicle('car', Vec3())"));
	m_Captured.clear();
	// The arguments are captured from Lua and reused to build the expected body, so the vehicle is
	// encoded exactly as CArgumentArray writes it.
	ASSERT_TRUE(Run("capture(1, 'two', v, 2.5)"));
	CArgumentArray arguments;
	for (const Strong<CArgument>& pValue : m_Captured)
		arguments.Add(pValue);
	const Bytes withArguments = EventBody("hello", arguments);
	// The id is read from the script's own vehicle so the hand-built case below can name it.
	const int32_t iVehicle = dynamic_cast<CNetObject*>(Eval("v")->ToObject())->GetId();

	struct tCase
	{
		const char* m_pStatement;
		bool m_bEveryone;
		ePacketFlags m_eFlags;
		Bytes m_Body;
	};
	CArgumentArray none;
	// A client target sends to PeerOf(1), and nil broadcasts with PACKETFLAGS_EVERYONE. The
	// unreliable variant drops PACKETFLAGS_RELIABLE: to one client its flags are PACKETFLAGS_NONE,
	// to everyone only PACKETFLAGS_EVERYONE.
	const tCase cases[] = {
		{"triggerNetworkEvent('hello', getClient(1), 1, 'two', v, 2.5)", false, PACKETFLAGS_RELIABLE, withArguments},
		{"triggerNetworkEvent('hello', nil, 1, 'two', v, 2.5)", true, PACKETFLAGS_RELIABLE | PACKETFLAGS_EVERYONE,
			withArguments},
		// An element travels as its network id.
		{"triggerNetworkEvent('e', getClient(1), v)", false, PACKETFLAGS_RELIABLE,
			CExpected(0).Str("e").U8(1).U8(ARGUMENT_NETOBJECT).I32(iVehicle).Body()},
		{"triggerNetworkEventUnreliable('x', getClient(1))", false, PACKETFLAGS_NONE, EventBody("x", none)},
		{"triggerNetworkEventUnreliable('x', nil)", true, PACKETFLAGS_EVERYONE, EventBody("x", none)},
	};
	for (const tCase& test : cases)
	{
		Transport().m_Sends.clear();
		ASSERT_TRUE(Run(test.m_pStatement)) << test.m_pStatement;
		ASSERT_EQ(Transport().m_Sends.size(), 1u) << test.m_pStatement;
		const auto& send = Transport().m_Sends[0];
		EXPECT_EQ(send.GetId(), 10u);
		EXPECT_EQ(send.m_bEveryone, test.m_bEveryone) << test.m_pStatement;
		if (!test.m_bEveryone)
		{
			EXPECT_EQ(send.m_pPeer, PeerOf(1));
		}
		EXPECT_EQ(send.m_Flags, test.m_eFlags) << test.m_pStatement;
		// Every case, reliable or not, goes out at low priority on channel 0.
		EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW);
		EXPECT_EQ(send.m_ucChannel, 0);
		EXPECT_EQ(Bytes(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end()), test.m_Body) << test.m_pStatement;
	}

	Transport().m_Sends.clear();
	// The console is not a network client, so an event aimed at it sends nothing.
	ASSERT_TRUE(Run("triggerNetworkEvent('hello', getConsole())"));
	EXPECT_TRUE(Transport().m_Sends.empty());
}

} // namespace
} // namespace ElementScriptTest

namespace ElementScriptTest
{
namespace
{

// The same interface from a JavaScript resource: elements made and changed, and a
// network event answered.
TEST_F(NetworkEvents, JavaScriptResourcesCreateElementsAndAnswerEvents)
{
	// WriteResource always declares a Lua script, so this JavaScript resource is written by hand.
	const std::string directory = m_Root + "/resources/jsmode";
	std::filesystem::create_directories(directory);
	std::ofstream(directory + "/meta.xml")
		<< "<meta author=\"tests\"><script src=\"server.js\" type=\"server\" language=\"javascript\"/></meta>";
	std::ofstream(directory + "/server.js")
		<< "const car = game.createVehicle('taxi', new Vec3(1, 2, 3), 0.5);\n"
		   "car.gear = 2;\n"
		   "console.log(`js vehicle ${car.id} ${car.type} ${car instanceof torvane.Vehicle} ${car.gear}`);\n"
		   "addNetworkHandler('jsping', (client, n) => triggerNetworkEvent('jspong', client, n + 1, car));\n";
	CServerResourceMgr* pResources = m_pServer->GetResourceMgr();
	pResources->RefreshResources(false);
	CResource* pResource = pResources->FindResourceByName("jsmode");
	ASSERT_NE(pResource, nullptr);
	ASSERT_TRUE(pResource->Start());
	// The expected line comes from the JavaScript script: the vehicle's id is 1 and its type is
	// 38, the value ELEMENT_VEHICLE has in GameFunctionsTest. instanceof torvane.Vehicle holds,
	// and the gear set to 2 reads back as 2.
	ASSERT_TRUE(HasLog("js vehicle 1 38 true 2"));

	CArgumentArray arguments;
	arguments.AddNumber(41);
	// "JSPING" reaches the handler registered as 'jsping'; it answers Alice with 41 + 1 = 42 and
	// the vehicle.
	ReceiveEvent("JSPING", arguments);
	CArgumentArray answer;
	answer.AddNumber(42);
	// The vehicle travels as its id.
	answer.AddObject(Manager()->FromId(1));
	Packet expected(0);
	CBinaryWriter(&expected).WriteString("jspong");
	ASSERT_TRUE(answer.Write(&expected));
	const std::vector<Bytes> sent = SentTo(10, 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], Bytes(expected.GetData() + PACKET_HEADER_SIZE, expected.GetData() + expected.GetLength()));
}

} // namespace
} // namespace ElementScriptTest
