// The wire form of script arguments (network events, element and machine data): any
// bytes are read without harm, and what was read writes back to bytes that read again
// and write to as many bytes (maps write in no fixed order, so not the same bytes).
#include <cstddef>
#include <cstdint>

#include "Engine/VantorArguments.h"
#include "Engine/VantorStream.h"

using namespace Vantor3D;

namespace
{

bool WriteOut(const CArgumentArray& arguments, CUnlimitedStream& out)
{
	return arguments.Write(&out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	auto pInput = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(pData), size, CMemoryStream::MODE_READ));
	auto pFirst = Strong<CArgumentArray>::Adopt(new CArgumentArray);
	if (!pFirst->Read(pInput))
		return 0;

	CUnlimitedStream firstBytes;
	if (!WriteOut(*pFirst, firstBytes))
		return 0;
	auto pAgain = Strong<CMemoryStream>::Adopt(new CMemoryStream(
		const_cast<uint8_t*>(firstBytes.GetData()), static_cast<size_t>(firstBytes.GetLength()), CMemoryStream::MODE_READ));
	auto pSecond = Strong<CArgumentArray>::Adopt(new CArgumentArray);
	// A trap, not abort(): the JavaScript engine's library replaces abort.
	if (!pSecond->Read(pAgain))
		__builtin_trap();
	CUnlimitedStream secondBytes;
	if (!WriteOut(*pSecond, secondBytes) || secondBytes.GetLength() != firstBytes.GetLength())
		__builtin_trap();
	return 0;
}
