// UTF8String: a view of narrow text as UTF-8 (narrow text here already is UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantor3D
{

class UTF8String
{
public:
	UTF8String() = default;
	// Wraps the bytes as they are: no copy, no validation.
	UTF8String(const char* text, size_t length) : m_uLength(text ? length : 0), m_pText(text) {}
	~UTF8String()
	{
		if (m_bOwned)
			delete[] m_pText;
	}
	UTF8String(const UTF8String&) = delete;
	UTF8String& operator=(const UTF8String&) = delete;

	const char* CString() const { return m_pText; }
	operator const char*() const { return m_pText; }
	size_t GetLength() const { return m_uLength; }

private:
	bool m_bOwned = false;
	uint64_t m_uLength = 0;
	const char* m_pText = nullptr;
};

} // namespace Vantor3D
