// The command registry: one handler per case-insensitive command name, for the
// console, the remote console, clients and scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "Engine/VantorBase.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CCommandHandlers;
class CFunction;
class CResource;
class CScripting;

class CCommandHandler
{
public:
	virtual ~CCommandHandler() = default;

	// `client` is null when the command comes from the console or the remote console.
	virtual void Execute(const char* command, const char* parameters, CBaseObject* client) = 0;

	CCommandHandlers* m_pHandlers = nullptr;
	CResource* m_pResource = nullptr;
	uint32_t m_uKey = 0;
	std::string m_Name;
	bool m_bConsoleOnly = true;
};

// A handler registered by a script: open to every client.
class CScriptCommandHandler : public CCommandHandler
{
public:
	CScriptCommandHandler(CResource* pResource, CFunction* pFunction);

	// Calls the function with the command, the parameters (or null) and, on a server,
	// the client (null for the console); its result is ignored.
	void Execute(const char* command, const char* parameters, CBaseObject* client) override;

	CFunction* GetFunction() const { return m_pFunction; }

private:
	Strong<CFunction> m_pFunction;
};

class CCommandHandlers
{
public:
	static constexpr size_t MAX_LINE = 256;

	explicit CCommandHandlers(bool serverSide = true);
	~CCommandHandlers();
	CCommandHandlers(const CCommandHandlers&) = delete;
	CCommandHandlers& operator=(const CCommandHandlers&) = delete;

	static uint32_t GetKey(const char* name);

	// The script functions addCommandHandler, removeCommandHandler, hasCommandHandler
	// and consoleCommand, in the hub's global namespace.
	void RegisterFunctions(CScripting* pScripting);
	// Registers a script handler for the resource; a taken name is replaced only when
	// asked to and when the taken one belongs to the same resource.
	bool AddScriptHandler(const char* name, CFunction* pFunction, CResource* pResource, bool replace);

	// Registers a handler (taking ownership); a taken name leaves it unregistered and deletes it.
	bool AddCommandHandler(CCommandHandler* pHandler, const char* name);
	// Takes ownership of the unhandled-command handler, replacing any previous one.
	void SetUnhandledCommandHandler(CCommandHandler* pHandler);
	CCommandHandler* GetHandler(const char* name) const;
	bool HasHandler(const char* name) const { return GetHandler(name) != nullptr; }
	// Deletes every handler the resource registered.
	void RemoveHandlers(CResource* pResource);
	// Deletes the handler of that name when it belongs to the resource (or the caller has none).
	bool RemoveHandler(const char* name, CResource* pResource);

	// Runs the handler of `command`; false when there is none or it is console-only and
	// the caller is not the console.
	bool Trigger(const char* command, const char* parameters, CBaseObject* client, bool console);
	// Splits a command line without a slash and runs it.
	bool ConsoleCommandOnly(const char* line, CBaseObject* client, bool console);
	// A line beginning with "/" is a command; any other line is said as chat.
	bool ConsoleCommand(const char* line, CBaseObject* client, bool console);

	const std::unordered_map<uint32_t, std::unique_ptr<CCommandHandler>>& GetHandlers() const { return m_Handlers; }
	bool IsServerSide() const { return m_bServerSide; }
	void SetServerSide(bool serverSide) { m_bServerSide = serverSide; }
	// Where built-in handlers write their replies; a consumer may substitute its own while
	// a command runs (the remote console does).
	Logger* GetLogger() const { return m_pLogger; }
	Logger* SetLogger(Logger* pLogger);

private:
	bool IsUnhandledAllowed(bool console) const;

	std::unordered_map<uint32_t, std::unique_ptr<CCommandHandler>> m_Handlers;
	std::unique_ptr<CCommandHandler> m_pUnhandled;
	bool m_bServerSide;
	Logger m_DefaultLogger;
	Logger* m_pLogger;
};

} // namespace Vantor3D
