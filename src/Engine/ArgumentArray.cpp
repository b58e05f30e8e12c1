// Argument arrays: ordered lists of owned values, and their one-byte-count wire form.
#include "Engine/VantorArguments.h"

#include "ArgumentNesting.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

// Only capacity is reserved; the array starts empty.
CArgumentArray::CArgumentArray(size_t reserve) : CArgument(ARGUMENT_ARRAY)
{
	m_Arguments.reserve(reserve);
}

CArgumentArray::~CArgumentArray() = default;

// ---- Wire form ----

bool CArgumentArray::Read(Stream* pStream)
{
	// Each nested array or map read takes one level of this thread's depth budget. Past the limit
	// the read fails before touching the stream, so a deeply nested packet cannot exhaust the call
	// stack.
	CArgumentReadDepth depth;
	if (!depth.Entered())
		return false;

	uint8_t ucCount = 0;
	pStream->Read(&ucCount, 1);
	// Old elements are dropped before reading, so a successful read replaces the contents rather
	// than appending.
	Clear();
	// The count is one byte, so at most 255 slots are reserved whatever the stream claims.
	m_Arguments.reserve(ucCount);

	for (unsigned i = 0; i < ucCount; ++i)
	{
		uint8_t ucTag = 0;
		if (pStream->Read(&ucTag, 1) != 1)
		{
			// No tag left: the element cannot be built.
			Context::LogWarn("CArgument::Create(<end of stream>) - Failed. (Argument %u of %u)", i + 1, ucCount);
			return false;
		}
		// The name is looked up once before creation so every failure log below can show it.
		const char* szName = GetTagName(ucTag);
		Strong<CArgument> pValue = Strong<CArgument>::Adopt(Create(ucTag));
		if (pValue.IsNull())
		{
			if (szName)
				Context::LogWarn("CArgument::Create(%s) - Failed. (Argument %u of %u)", szName, i + 1, ucCount);
			else
				Context::LogWarn("CArgument::Create(%u) - Failed. (Argument %u of %u)", ucTag, i + 1, ucCount);
			return false;
		}
		// The manager is set before Read so a nested array or map can pass it on to its own
		// elements while reading.
		pValue->SetResolvingManager(m_pResolvingManager);
		if (!pValue->Read(pStream))
		{
			Context::LogWarn("CArgument::Create(%s)->Read(pStream) - Failed. (Argument %u of %u)", szName, i + 1,
				ucCount);
			return false;
		}
		m_Arguments.push_back(std::move(pValue));
	}
	return true;
}

// The count travels in one byte, so a longer array has no wire form: it is refused
// whole rather than cut, so a reader never meets a count that disagrees with its elements.
bool CArgumentArray::GetSize(size_t& out) const
{
	if (m_Arguments.size() > MAX_WIRE_COUNT)
		return false;
	// Starts at 1 for the count byte, and each element adds its tag byte and payload. For example
	// two booleans give 1 + (1+1) + (1+1) = 5.
	size_t uTotal = 1;
	for (const Strong<CArgument>& pValue : m_Arguments)
	{
		size_t uSize;
		if (!pValue->GetSize(uSize))
			return false;
		uTotal += 1 + uSize;
	}
	out = uTotal;
	return true;
}

bool CArgumentArray::Write(Stream* pStream) const
{
	// Write checks the same limit as GetSize, so a size that was accepted always has a matching
	// write.
	if (m_Arguments.size() > MAX_WIRE_COUNT)
		return false;
	uint8_t ucCount = static_cast<uint8_t>(m_Arguments.size());
	if (pStream->Write(&ucCount, 1) != 1)
		return false;
	for (const Strong<CArgument>& pValue : m_Arguments)
	{
		// Each element goes out as its tag byte and then its payload, the order Read expects.
		uint8_t ucTag = pValue->GetType();
		if (pStream->Write(&ucTag, 1) != 1 || !pValue->Write(pStream))
			return false;
	}
	return true;
}

CArgument* CArgumentArray::Clone() const
{
	// A deep copy: Add clones each element, and the clone carries this array's resolving manager
	// down to every element.
	CArgumentArray* pClone = new CArgumentArray(m_Arguments.size());
	pClone->SetResolvingManager(m_pResolvingManager);
	for (const Strong<CArgument>& pValue : m_Arguments)
	{
		pClone->Add(pValue);
		pClone->m_Arguments.back()->SetResolvingManager(m_pResolvingManager);
	}
	return pClone;
}

// ---- Building ----

void CArgumentArray::AddNull() { AddAndOwn(new CArgument()); }
void CArgumentArray::AddUndefined() { AddAndOwn(Create(ARGUMENT_UNDEFINED)); }
void CArgumentArray::AddBoolean(bool value) { AddAndOwn(new CArgumentBoolean(value)); }
void CArgumentArray::AddString(const char* text) { AddAndOwn(new CArgumentString(text)); }
void CArgumentArray::AddString(const char* text, size_t length) { AddAndOwn(new CArgumentString(text, length)); }
void CArgumentArray::AddNumber(int value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(unsigned int value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(short value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(unsigned short value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(signed char value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(unsigned char value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(int64_t value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(uint64_t value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(float value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddNumber(double value) { AddAndOwn(CreateNumber(value)); }
void CArgumentArray::AddVector2D(const CVector2D& value) { AddAndOwn(new CArgumentVector2D(value)); }
void CArgumentArray::AddVector3D(const CVector3D& value) { AddAndOwn(new CArgumentVector3D(value)); }
void CArgumentArray::AddMatrix4x4(const CMatrix4x4& value) { AddAndOwn(new CArgumentMatrix4x4(value)); }
void CArgumentArray::AddObject(CBaseObject* pObject) { AddAndOwn(Create(pObject)); }
void CArgumentArray::AddBytes(const uint8_t* data, size_t length) { AddAndOwn(new CArgumentBytes(data, length)); }

void CArgumentArray::Add(const CArgument* pArgument)
{
	VASSERT(pArgument);
	// An element that cannot be cloned becomes undefined, so the array still gains exactly one
	// entry per call.
	CArgument* pClone = pArgument ? pArgument->Clone() : nullptr;
	AddAndOwn(pClone ? pClone : Create(ARGUMENT_UNDEFINED));
}

void CArgumentArray::AddAndOwn(CArgument* pArgument)
{
	VASSERT(pArgument);
	// Ownership passes to the array through Adopt; a null pointer is ignored and adds nothing.
	if (pArgument)
		m_Arguments.push_back(Strong<CArgument>::Adopt(pArgument));
}

// ---- Whole-array operations ----

void CArgumentArray::Resize(size_t count)
{
	// Shrinking drops the tail elements, while growing pads with null values, one AddNull each.
	if (count <= m_Arguments.size())
	{
		m_Arguments.resize(count);
		return;
	}
	m_Arguments.reserve(count);
	while (m_Arguments.size() < count)
		AddNull();
}

void CArgumentArray::Clear()
{
	// Elements may refer back to owners of this array; release them from a detached list.
	std::vector<Strong<CArgument>> released;
	released.swap(m_Arguments);
}

// The handles are copied, not Clone() results, so both arrays then point at the same element
// objects. Inserting into itself is ignored.
void CArgumentArray::InsertTo(CArgumentArray* pTarget) const
{
	VASSERT(pTarget);
	if (!pTarget || pTarget == this)
		return;
	pTarget->m_Arguments.reserve(pTarget->m_Arguments.size() + m_Arguments.size());
	for (const Strong<CArgument>& pValue : m_Arguments)
		pTarget->m_Arguments.push_back(pValue);
}

void CArgumentArray::Move(CArgumentArray* pTarget)
{
	VASSERT(pTarget);
	if (!pTarget || pTarget == this)
		return;
	// The target's old elements are released first. The swap then gives this array the target's
	// emptied vector, so this array ends up empty.
	pTarget->Clear();
	pTarget->m_Arguments.swap(m_Arguments);
}

} // namespace Vantor3D
