// Keeps the text of every log line while it lives. By default the console copy of each
// line is swallowed; a capture that must not nest with another stdout capture keeps it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/VantorContext.h"
#include "Engine/VantorLog.h"

namespace TestSupport
{

class CLogCapture : public Vantor3D::ILogSink
{
public:
	enum eConsole
	{
		SWALLOW_CONSOLE,
		KEEP_CONSOLE,
	};

	explicit CLogCapture(eConsole console = SWALLOW_CONSOLE) : m_bSwallow(console == SWALLOW_CONSOLE)
	{
		if (m_bSwallow)
			testing::internal::CaptureStdout();
		Vantor3D::Context::AddLogSink(this);
	}
	~CLogCapture() override
	{
		Vantor3D::Context::RemoveLogSink(this);
		if (m_bSwallow)
			testing::internal::GetCapturedStdout();
	}
	CLogCapture(const CLogCapture&) = delete;
	CLogCapture& operator=(const CLogCapture&) = delete;

	void OnLogMessage(Vantor3D::eLogType type, const char* text) override
	{
		m_Lines.emplace_back(text);
		m_Types.push_back(type);
	}

	// Lines that contain the text, at the given level when one is given.
	size_t Count(const std::string& text, int type = -1) const
	{
		size_t count = 0;
		for (size_t i = 0; i < m_Lines.size(); ++i)
			count += m_Lines[i].find(text) != std::string::npos && (type < 0 || m_Types[i] == type) ? 1 : 0;
		return count;
	}
	bool Contains(const std::string& text) const { return Count(text) > 0; }
	size_t Errors() const { return Count("", Vantor3D::LOGTYPE_ERROR); }
	void Clear()
	{
		m_Lines.clear();
		m_Types.clear();
	}

	std::vector<std::string> m_Lines;
	std::vector<Vantor3D::eLogType> m_Types;

private:
	bool m_bSwallow;
};

// A capture that leaves the console to a capture of its own (a fixture's or a test's).
class CLogLines : public CLogCapture
{
public:
	CLogLines() : CLogCapture(KEEP_CONSOLE) {}
};

// Runs the code with assertion reports off and returns how many checks failed in it.
template<class F>
uint32_t CountAssertFailures(F&& code)
{
	uint32_t before = VGetAssertFailureCount();
	bool bReports = g_bAsserts;
	g_bAsserts = false;
	code();
	g_bAsserts = bReports;
	return VGetAssertFailureCount() - before;
}

} // namespace TestSupport
