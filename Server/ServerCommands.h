// The server's own console commands: say, quit/exit and the unknown-command reply.
#pragma once

#include "Scripting/CommandHandlers.h"

class CBaseServer;

class CSayCommandHandler : public Vantor3D::CCommandHandler
{
public:
	explicit CSayCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	CBaseServer* m_pServer;
};

class CExitCommandHandler : public Vantor3D::CCommandHandler
{
public:
	explicit CExitCommandHandler(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	CBaseServer* m_pServer;
};

class CUnhandledCommandHandler2 : public Vantor3D::CCommandHandler
{
public:
	explicit CUnhandledCommandHandler2(CBaseServer* pServer) : m_pServer(pServer) {}
	void Execute(const char* command, const char* parameters, Vantor3D::CBaseObject* client) override;

private:
	CBaseServer* m_pServer;
};
