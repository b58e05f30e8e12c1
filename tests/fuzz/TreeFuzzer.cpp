// Element trees from HBF or XML (server.xml, maps, script documents): any bytes load
// without harm, and a tree that loaded saves to HBF that loads again and saves to as many
// bytes (attributes are a map and write in no fixed order).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/VantorHBF.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

std::unique_ptr<CElementChunk> LoadFrom(const uint8_t* pData, size_t size)
{
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(pData), size, CMemoryStream::MODE_READ));
	return std::unique_ptr<CElementChunk>(CElementChunk::Load(pStream));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	std::unique_ptr<CElementChunk> pTree = LoadFrom(pData, size);
	if (!pTree)
		return 0;
	CUnlimitedStream first;
	if (!pTree->SaveHBF(&first, size % 2 == 0))
		return 0;
	std::unique_ptr<CElementChunk> pAgain = LoadFrom(first.GetData(), static_cast<size_t>(first.GetLength()));
	// A trap, not abort(): the JavaScript engine's library replaces abort.
	if (!pAgain)
		__builtin_trap();
	CUnlimitedStream plain;
	CUnlimitedStream second;
	if (!pTree->SaveHBF(&plain, false) || !pAgain->SaveHBF(&second, false) || plain.GetLength() != second.GetLength())
		__builtin_trap();
	return 0;
}
