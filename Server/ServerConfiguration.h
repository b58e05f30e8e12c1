// Read access to the loaded server.xml: settings are child elements of the root,
// matched ignoring letter case; the first match wins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantor3D
{
class CElementChunk;
}

class CServerConfiguration
{
public:
	explicit CServerConfiguration(const Vantor3D::CElementChunk* pRoot) : m_pRoot(pRoot) {}

	const Vantor3D::CElementChunk* GetRoot() const { return m_pRoot; }
	const Vantor3D::CElementChunk* GetElement(const char* name) const;
	// The element's text, or null when the element is missing or has no text.
	const char* GetText(const char* name) const;
	// Copies the text into a fixed buffer, cut to size - 1 characters; the default otherwise.
	void GetString(const char* name, char* buffer, size_t size, const char* defaultValue) const;
	// Base-10 strtol of the text; text that is not a number reads as 0.
	long GetInteger(const char* name, long defaultValue) const;
	float GetFloat(const char* name, float defaultValue) const;
	// Exactly "true"/"1" and "false"/"0"; any other text gives the default.
	bool GetBoolValue(const char* name, bool defaultValue) const;

	static bool ParseBool(const char* text, bool defaultValue);

private:
	const Vantor3D::CElementChunk* m_pRoot;
};
