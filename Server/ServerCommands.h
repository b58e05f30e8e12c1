// The server's own console commands: say, quit/exit and the unknown-command reply, and
// the little they ask of the server.
#pragma once

#include <cstddef>

#include "Scripting/CommandHandlers.h"

namespace Vantor3D
{
class CNetMachine;
}

class IConsoleHost
{
public:
	virtual ~IConsoleHost() = default;
	// Player chat from that speaker, as if the client had typed it.
	virtual void Say(Vantor3D::CNetMachine* pSpeaker, const char* text, size_t length) = 0;
	// `exit`, `quit` and scripts: sets the quit flag, then the quit signal.
	virtual void RequestQuit() = 0;
	// Safe from any thread.
	virtual bool IsQuitting() const = 0;
	virtual Vantor3D::CNetMachine* GetConsoleClient() const = 0;
};

class CSayCommandHandler : public Vantor3D::CCommandHandler
{
public:
	explicit CSayCommandHandler(IConsoleHost* pHost) : m_pHost(pHost) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	IConsoleHost* m_pHost;
};

class CExitCommandHandler : public Vantor3D::CCommandHandler
{
public:
	explicit CExitCommandHandler(IConsoleHost* pHost) : m_pHost(pHost) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	IConsoleHost* m_pHost;
};

class CUnhandledCommandHandler2 : public Vantor3D::CCommandHandler
{
public:
	explicit CUnhandledCommandHandler2(IConsoleHost* pHost) : m_pHost(pHost) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	IConsoleHost* m_pHost;
};
