/*
 * Builds a whole server against a new engine context and checks its scripting setup. The Lua VM
 * must be reachable by name and as VM 0, a list of named event types must be defined, and the
 * server's script API must register without a duplicate-name refusal. Each test sets
 * VGlobal.m_pContext before creating the server, destroys the server inside an inner scope, and
 * only then clears the context, so the server never outlives it.
 */
#include <gtest/gtest.h>

#include "TorvaneServer.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/EventHandlers.h"
#include "Support/LogCapture.h"

#include <memory>

using namespace Vantor3D;

TEST(ServerScripting, TheServerHoldsTheLuaVMAndItsEventsInOrder)
{
	Context context;
	VGlobal.m_pContext = &context;
	{
		CTorvaneServer server;
		CScripting* pScripting = server.GetScripting();
		ASSERT_NE(pScripting, nullptr);
		EXPECT_NE(pScripting->GetVM("Lua"), nullptr);
		EXPECT_EQ(pScripting->GetVMAt(0), pScripting->GetVM("Lua"));

		const char* events[] = {"OnPlayerConnect", "OnPlayerJoin", "OnPlayerJoined", "OnPlayerQuit", "OnPlayerChat",
			"OnPlayerCommand", "OnProcess", "OnServerStart"};
		for (const char* name : events)
			EXPECT_NE(server.GetEventHandlers()->GetEventType(name), nullptr) << name;
		// Event types are found without regard to case, as "onprocess" finds OnProcess.
		EXPECT_TRUE(server.GetEventHandlers()->GetEventType("onprocess")->GetSourceArgument() == -1);
		EXPECT_FALSE(server.GetEventHandlers()->GetEventType("OnProcess")->CanPreventDefault());
		EXPECT_TRUE(server.GetEventHandlers()->GetEventType("OnPlayerChat")->CanPreventDefault());
		EXPECT_TRUE(pScripting->DefineAllClasses());
	}
	VGlobal.m_pContext = nullptr;
}

// Registration refuses a name its scope holds already, loudly: the whole server API,
// the element classes included, must come through without one refusal.
TEST(ServerScripting, EveryScriptNameOfTheServerIsRegisteredOnce)
{
	Context context;
	VGlobal.m_pContext = &context;
	{
		TestSupport::CLogCapture log;
		std::unique_ptr<CTorvaneServer> pServer;
		EXPECT_EQ(TestSupport::CountAssertFailures([&] { pServer = std::make_unique<CTorvaneServer>(); }), 0u);
		EXPECT_EQ(log.Count("is already registered"), 0u) << log.m_Lines.front();
		EXPECT_TRUE(pServer->GetScripting()->DefineAllClasses());
		pServer.reset();
	}
	VGlobal.m_pContext = nullptr;
}
