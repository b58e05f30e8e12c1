// Remote-console messages as they arrive in one WebSocket message: the framing, the
// login of a connection that has not logged in, and the command text of one that has,
// run on a real server object as the console's commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzServer.h"
#include "RConServer.h"
#include "Engine/VantorStream.h"
#include "Network/PacketReader.h"
#include "Network/Protocol.h"
#include "Scripting/CommandHandlers.h"

using namespace Vantor3D;

namespace
{

// No library connection exists: sends to it find no connection and fail, as for a
// connection that has gone.
lws* const FAKE_CONNECTION = reinterpret_cast<lws*>(0x1000);

class CFuzzRConServer : public CRConServer
{
public:
	explicit CFuzzRConServer(CCommandHandlers* pCommands) : CRConServer(pCommands, "") {}

	void Receive(const uint8_t* pData, size_t size) { WebConnection::ProcessMessage(FAKE_CONNECTION, pData, size); }

protected:
	void ProcessPacket(lws* pConnection, uint32_t id, Stream* pStream) override
	{
		CRConServer::ProcessPacket(pConnection, id, pStream);
		if (id != RCON_MESSAGE_COMMAND)
			return;
		// What an authenticated connection's command does.
		CRConLogger logger(this, pConnection);
		std::string text;
		if (CPacketReader(pStream).ReadText(text).Ok())
			GetCommandHandlers()->ConsoleCommand(text.c_str(), nullptr, true);
	}
};

Fuzz::CFuzzServer* g_pServer = nullptr;
CFuzzRConServer* g_pConsole = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Fuzz::SilenceConsole();
	g_pServer = &Fuzz::CFuzzServer::CreateForRun([] {
		delete g_pConsole;
		g_pConsole = nullptr;
	});
	g_pConsole = new CFuzzRConServer(&g_pServer->Server().GetCommandHandlers());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	if (size > CRConServer::MAX_MESSAGE)
		return 0;
	g_pConsole->Receive(pData, size);
	return 0;
}
