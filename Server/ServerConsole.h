// The console: lines typed on standard input, read by "InputThread" and run on the
// main thread once a frame; the command file replayed at start-up; the server's own
// console commands.
#pragma once

#include <atomic>
#include <memory>

#include "ServerCommands.h"
#include "Engine/VantorThreading.h"

namespace Vantor3D
{
class CCommandHandlers;
}

class CServerConsole
{
public:
	CServerConsole(IConsoleHost& host, Vantor3D::CCommandHandlers& commands);
	~CServerConsole();
	CServerConsole(const CServerConsole&) = delete;
	CServerConsole& operator=(const CServerConsole&) = delete;

	// say, quit, exit and the reply to an unknown command.
	void RegisterCommands();
	// Every line of the file as a console command without a client; a missing file is no error.
	void ReplayCommandFile(const char* path);
	bool StartInputThread();
	void StopInputThread();
	void ClearInput() { m_InputQueue.Clear(); }
	// Main thread, once a frame: runs the lines that arrived.
	void ProcessInput();

private:
	// Reads standard input without blocking past 100 ms, so that a quit always ends it.
	int InputThreadMain();

	IConsoleHost& m_Host;
	Vantor3D::CCommandHandlers& m_Commands;
	Vantor3D::CPumpedEventLoop m_InputQueue;
	std::unique_ptr<Vantor3D::Thread> m_pInputThread;
	std::atomic<bool> m_bInputThreadStop{false};
};
