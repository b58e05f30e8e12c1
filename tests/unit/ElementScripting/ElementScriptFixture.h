// The game server as scripts see it, without a network: the real server object over a
// transport that records every send and disconnect, its element manager and console,
// and one running resource "test" whose Lua environment the tests run code in.
// `capture(...)` hands script values to the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneClient.h"
#include "TorvaneServer.h"
#include "TorvaneServerManager.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"
#include "Multiplayer/NetTestSupport.h"

namespace ElementScriptTest
{

using namespace Vantor3D;
using NetTest::Bytes;
using NetTest::CExpected;

class CRecordingTransport : public NetTest::CRecordingNetServer
{
public:
	void Disconnect(NetPeer peer, uint32_t reason) override { m_Disconnects.emplace_back(peer, reason); }

	std::vector<std::pair<NetPeer, uint32_t>> m_Disconnects;
};

class CScriptedServer : public CTorvaneServer
{
public:
	CScriptedServer();

	using CBaseServer::DefineScriptClasses;

	CRecordingTransport* m_pTransport;
};

class CElementScriptFixture : public testing::Test, public ILogSink
{
protected:
	void SetUp() override;
	void TearDown() override;
	void OnLogMessage(eLogType type, const char* text) override { m_Log.emplace_back(type, text); }

	// resources/<name> with one server Lua script.
	void WriteResource(const std::string& name, const std::string& lua);
	CResource* StartResource(const std::string& name, const std::string& lua);

	// Runs a chunk in the test resource's Lua environment.
	bool Run(const std::string& code);
	// The value of `capture(expression)`, or null when the script failed.
	CArgument* Eval(const std::string& expression);
	// tostring of the expression; "<failed>" when the script failed.
	std::string Text(const std::string& expression);
	// The error of a statement that must fail, without the "test.lua:1: " prefix; "" if it did not.
	std::string ErrorOf(const std::string& statement);

	// A joined game client in that slot, with a peer the transport records.
	CTorvaneClient* AddClient(int32_t index, const char* name);
	static NetPeer PeerOf(int32_t index) { return NetTest::CNetWorld::PeerOf(index); }
	// Bodies of the packets with that id sent to one client, or to everyone.
	std::vector<Bytes> SentTo(uint32_t id, int32_t index) const;
	std::vector<Bytes> SentToEveryone(uint32_t id) const;
	// A packet from a client, through the server's packet dispatch.
	void Receive(int32_t index, uint32_t id, const Bytes& body);

	bool HasLog(const std::string& text) const;

	CTorvaneServerManager* Manager() const { return m_pServer->GetElementManager(); }
	NetTest::CRecordingNetServer& Transport() const { return *m_pServer->m_pTransport; }

	std::string m_Root;
	Context m_Context;
	std::unique_ptr<CScriptedServer> m_pServer;
	CResource* m_pResource = nullptr;
	std::vector<Strong<CArgument>> m_Captured;
	std::vector<std::pair<eLogType, std::string>> m_Log;
};

} // namespace ElementScriptTest
