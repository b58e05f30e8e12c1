/*
 * Wraps the caller's bytes in a read-only engine memory stream and checks each read against the
 * bytes left, so short input yields false or a null value instead of a partial read. Fixed-width
 * and raw byte reads go straight to the stream. Varints and strings go through the engine binary
 * reader built over that same stream, so every kind of read advances one shared position.
 */
#include "PacketReader.h"

#include <memory>

using namespace Vantor3D;

namespace QuorrelClient
{

namespace
{

// The stream never writes: it is opened read-only over the caller's bytes.
CMemoryStream* OpenReadOnly(std::span<const uint8_t> bytes)
{
	return new CMemoryStream(const_cast<uint8_t*>(bytes.data()), bytes.size(), CMemoryStream::MODE_READ);
}

} // namespace

// The class declares m_pStream before m_Reader, so the stream exists before the binary reader is
// built over it.
CPacketReader::CPacketReader(std::span<const uint8_t> bytes)
	: m_pStream(Strong<CMemoryStream>::Adopt(OpenReadOnly(bytes))), m_Reader(m_pStream)
{
}

size_t CPacketReader::GetPosition() const
{
	return static_cast<size_t>(m_pStream->Tell());
}

size_t CPacketReader::GetRemaining() const
{
	uint64_t uLength = m_pStream->GetLength();
	uint64_t uPosition = static_cast<uint64_t>(m_pStream->Tell());
	// A position at or past the length gives 0 instead of wrapping the unsigned difference.
	return uPosition < uLength ? static_cast<size_t>(uLength - uPosition) : 0;
}

bool CPacketReader::ReadFixed(void* out, size_t size)
{
	if (GetRemaining() < size)
		return false;
	return m_pStream->Read(out, size) == size;
}

bool CPacketReader::ReadVarInt(uint32_t& out)
{
	int iValue;
	if (!m_Reader.Read7BitEncodedInt(&iValue))
		return false;
	out = static_cast<uint32_t>(iValue);
	return true;
}

bool CPacketReader::ReadString(std::string& out)
{
	size_t uLength = 0;
	std::unique_ptr<char[]> pText(m_Reader.ReadString(&uLength));
	if (!pText)
		return false;
	out.assign(pText.get(), uLength);
	return true;
}

bool CPacketReader::ReadBytes(size_t count, std::string& out)
{
	if (GetRemaining() < count)
		return false;
	out.resize(count);
	// A zero count succeeds without touching the stream and leaves out empty.
	return count == 0 || m_pStream->Read(out.data(), count) == count;
}

Strong<CArgument> CPacketReader::ReadValue(uint8_t tag)
{
	// An element reference is read as a plain int32 id and bypasses CArgument::Create.
	if (tag == ARGUMENT_NETOBJECT)
	{
		int32_t iId;
		if (!ReadInt32(iId))
			return Strong<CArgument>();
		return Strong<CArgument>::Adopt(new CArgumentInteger(iId));
	}
	Strong<CArgument> pValue = Strong<CArgument>::Adopt(CArgument::Create(tag));
	if (pValue.IsNull())
		return Strong<CArgument>();
	size_t uStart = GetPosition();
	if (!pValue->Read(m_pStream))
		return Strong<CArgument>();
	// The engine's value readers accept a partial fixed-width read; the encoded size
	// of what was read tells whether every byte of the payload was really there.
	size_t uSize = 0;
	// Example: if a value's encoded size is 8 but only 3 bytes were left, the position moved by 3,
	// the sizes differ and the value is refused.
	if (!pValue->GetSize(uSize) || uSize != GetPosition() - uStart)
		return Strong<CArgument>();
	return pValue;
}

} // namespace QuorrelClient
