/*
 * Builds a game server for the fuzz targets that opens no sockets: CSocketlessServer swaps the
 * real transport for CNullTransport, whose sends report success and discard the packet, before the
 * element manager is made. The CFuzzServer constructor writes a resource named fuzz (a meta.xml
 * and a Lua script) into a scratch directory under /tmp, mounts it in its own context, installs
 * two joined clients at slots 0 and 1 with fake peer handles, and starts that resource. Receive
 * wraps raw bytes in a read-only memory stream and passes them to the server's packet dispatch as
 * if they came from a client's peer, and Settle runs element streaming. CreateForRun keeps one
 * instance for the process and destroys it from an exit handler.
 */
#include "FuzzServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TorvaneClient.h"
#include "TorvaneServerManager.h"
#include "Engine/VantorFileSystem.h"
#include "Network/NetServer.h"
#include "Network/Packet.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;

namespace Fuzz
{

namespace
{

namespace fs = std::filesystem;

// Sends are dropped: only the handlers' work is of interest, and a record would grow.
class CNullTransport : public CNetServer
{
public:
	bool Initialise(uint16_t, const char*, bool) override { return true; }
	void Disconnect(NetPeer, uint32_t) override {}
	void Update() override {}
	// Success is reported so callers carry on as after a real send.
	bool SendPacket(NetPeer, Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	bool SendEveryonePacket(Packet*, ePacketPriority, ePacketFlags, uint8_t) override { return true; }
	bool GetIPAddress(NetPeer, CIPAddress&) override { return true; }
	uint32_t GetLastPing(NetPeer) override { return 0; }
	size_t GetConnectedPeerCount() const override { return 0; }
	void SetEventReceiver(INetServerEvents*) override {}
};

class CSocketlessServer : public CTorvaneServer
{
public:
	CSocketlessServer()
	{
		// Before the element manager exists, which keeps the transport it is built with.
		m_pNetServer->SetEventReceiver(nullptr);
		delete m_pNetServer;
		m_pNetServer = new CNullTransport;
		CreateElementManager();
	}

	using CBaseServer::DefineScriptClasses;
};

// Maps a client index to a fake peer handle, 0x1000 + 16 * index (index 1 gives 0x1010). The
// constructor stores this value in the client and Receive passes the same value, so a packet is
// attributed to the client set up at that index.
NetPeer PeerOf(int32_t index)
{
	return reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x1000 + index * 0x10));
}

// Registers handlers for network events a and b (b sends its arguments back to the sender),
// command c and chat, spawns a player for each client and a vehicle synced by client 0, so packets
// can reach script code.
const char FUZZ_RESOURCE_SCRIPT[] = R"(
addNetworkHandler("a", function(client, ...) end)
addNetworkHandler("b", function(client, x, y) triggerNetworkEvent("b", client, x, y) end)
addCommandHandler("c", function(command, parameters, client) end)
addEventHandler("OnPlayerChat", function(event, client, text) end)
spawnPlayer(getClient(0), Vec3(), 0, "a")
spawnPlayer(getClient(1), Vec3(1, 0, 0), 0, "b")
local car = torvane.createVehicle("car", Vec3(2, 0, 0))
car.syncer = getClient(0)
server.syncLocalEntities = true
)";

} // namespace

// mkdtemp fills in the XXXXXX suffix and creates the directory, and a failure aborts. The exit
// handler uses the error_code overload of remove_all, so a failed removal at exit does not throw.
std::string MakeScratchDirectory(const char* prefix)
{
	std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
	if (!mkdtemp(pattern.data()))
		abort();
	static std::string s_ToRemove;
	s_ToRemove = pattern;
	atexit([] {
		std::error_code error;
		fs::remove_all(s_ToRemove, error);
	});
	return pattern;
}

// Output still pending is flushed before dup2 points standard output at /dev/null, so that earlier
// output is written out rather than lost. If /dev/null cannot be opened, output is left as it was.
void SilenceConsole()
{
	int iNull = open("/dev/null", O_WRONLY);
	if (iNull >= 0)
	{
		fflush(stdout);
		dup2(iNull, STDOUT_FILENO);
		close(iNull);
	}
}

namespace
{

// These are kept at namespace scope because atexit takes only a lambda without captures.
CFuzzServer* g_pRunServer = nullptr;
void (*g_pBeforeDestroy)() = nullptr;

} // namespace

// beforeDestroy runs before the server is deleted, so objects built on top of the server can be
// torn down while it still exists.
CFuzzServer& CFuzzServer::CreateForRun(void (*beforeDestroy)())
{
	g_pRunServer = new CFuzzServer;
	g_pBeforeDestroy = beforeDestroy;
	// Registered after the engine's handler, so it runs before it.
	atexit([] {
		if (g_pBeforeDestroy)
			g_pBeforeDestroy();
		delete g_pRunServer;
		g_pRunServer = nullptr;
	});
	return *g_pRunServer;
}

CFuzzServer::CFuzzServer()
{
	g_bAsserts = false;
	m_Root = MakeScratchDirectory("quorrel-fuzz-server");
	fs::create_directories(m_Root + "/resources/fuzz");
	std::ofstream(m_Root + "/resources/fuzz/meta.xml")
		<< "<meta author=\"fuzz\"><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";
	std::ofstream(m_Root + "/resources/fuzz/server.lua") << FUZZ_RESOURCE_SCRIPT;
	// Mounting the scratch root is what lets RefreshResources find resources/fuzz. The context is
	// made the global one before the server is built.
	m_Context.GetFileSystem()->Mount(new CMountedPath((m_Root + "/").c_str()));
	VGlobal.m_pContext = &m_Context;

	auto pServer = std::make_unique<CSocketlessServer>();
	pServer->CreateConsoleClient();
	if (!pServer->DefineScriptClasses())
		abort();
	// Each client is marked as joined, with the peer handle that PeerOf gives for its slot, so its
	// packets are handled as a joined client's.
	for (int32_t i = 0; i < CLIENTS; ++i)
	{
		Strong<CNetMachine> pMachine =
			Strong<CNetMachine>::Adopt(pServer->NewMachine(pServer->GetElementManager()));
		auto* pClient = static_cast<CTorvaneClient*>(pMachine.GetPointer());
		pClient->m_iIndex = i;
		pClient->m_pPeer = PeerOf(i);
		pClient->m_bJoined = true;
		pClient->SetName(i == 0 ? "Ada" : "Bo");
		pServer->GetMachines().SetMachine(i, pClient);
	}
	CServerResourceMgr* pResources = pServer->GetResourceMgr();
	pResources->RefreshResources(false);
	CResource* pResource = pResources->FindResourceByName("fuzz");
	// Without the started resource, the script handlers would be missing, so construction aborts
	// instead.
	if (!pResource || !pResource->Start())
		abort();
	// The server must be stored first, because Settle reaches it through m_pServer.
	m_pServer = std::move(pServer);
	Settle();
}

// The server is destroyed before the global context is cleared, and the global is cleared only if
// it still points at this context.
CFuzzServer::~CFuzzServer()
{
	m_pServer.reset();
	if (VGlobal.m_pContext == &m_Context)
		VGlobal.m_pContext = nullptr;
}

// A null data pointer is read as an empty body, whatever length says.
void CFuzzServer::Receive(int32_t index, uint32_t id, const uint8_t* data, size_t length)
{
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(data), data ? length : 0, CMemoryStream::MODE_READ));
	m_pServer->ProcessPacket(PeerOf(index), id, pStream);
}

// Streams every element once, so that work left behind by packets, such as spawns and sync, is
// carried out.
void CFuzzServer::Settle()
{
	m_pServer->GetElementManager()->StreamAll();
}

} // namespace Fuzz
