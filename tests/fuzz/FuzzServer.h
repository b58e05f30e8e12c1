// The game server for the fuzz targets, without sockets: the real server object over a
// transport that only counts what it would send, two joined clients, and one running
// resource whose handlers take the packets deeper (network events, commands, chat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TorvaneServer.h"
#include "Engine/VantorContext.h"

namespace Fuzz
{

// Made once per fuzzing process (CreateForRun) and destroyed by an exit handler that runs
// before the JavaScript engine's own: the engine shuts down only after its last context,
// and its library crashes at exit when it was not shut down.
class CFuzzServer
{
public:
	static constexpr int32_t CLIENTS = 2;

	CFuzzServer();
	~CFuzzServer();

	// The process's server; `beforeDestroy` (may be null) runs first at exit.
	static CFuzzServer& CreateForRun(void (*beforeDestroy)() = nullptr);

	CTorvaneServer& Server() { return *m_pServer; }
	const std::string& Root() const { return m_Root; }
	// A packet from client `index`, through the server's dispatch.
	void Receive(int32_t index, uint32_t id, const uint8_t* data, size_t length);
	// One frame of the parts a packet can leave work for (streaming, sync).
	void Settle();

private:
	std::string m_Root;
	Vantor3D::Context m_Context;
	std::unique_ptr<CTorvaneServer> m_pServer;
};

// A directory under /tmp for one fuzz process, removed at exit.
std::string MakeScratchDirectory(const char* prefix);

// The console copy of every log line costs more than the code under test.
void SilenceConsole();

} // namespace Fuzz
