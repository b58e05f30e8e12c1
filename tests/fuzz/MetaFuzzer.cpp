// A resource's meta.xml, read as the resource manager reads it (client files sized,
// checksummed and published), in a resource directory with a few real files to name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzServer.h"
#include "Scripting/Resource.h"

using namespace Vantor3D;

namespace
{

Fuzz::CFuzzServer* g_pServer = nullptr;
CResource* g_pResource = nullptr;
std::string g_MetaPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Fuzz::SilenceConsole();
	g_pServer = &Fuzz::CFuzzServer::CreateForRun();
	const std::string directory = g_pServer->Root() + "/resources/meta";
	std::filesystem::create_directories(directory + "/sub");
	std::ofstream(directory + "/client.lua") << "local x = 1";
	std::ofstream(directory + "/server.nut") << "local x = 1;";
	std::ofstream(directory + "/sub/map.xml") << "<map><object model=\"1\"/></map>";
	std::ofstream(directory + "/image.png") << "not really a png";
	g_MetaPath = directory + "/meta.xml";
	std::ofstream(g_MetaPath) << "<meta/>";
	CServerResourceMgr* pResources = g_pServer->Server().GetResourceMgr();
	pResources->RefreshResources(false);
	g_pResource = pResources->FindResourceByName("meta");
	return g_pResource ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	{
		std::ofstream meta(g_MetaPath, std::ios::binary | std::ios::trunc);
		meta.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(size));
	}
	g_pResource->LoadMeta(true);
	return 0;
}
