/*
 * Carries console commands from standard input to the command handlers. A background thread polls
 * stdin, cuts the bytes into newline-ended lines and pushes each one as a new[] char array onto
 * m_InputQueue. On the main thread, ProcessInput pumps that queue, trims each line, runs it as the
 * console client and then flushes. ReplayCommandFile sends a file's lines through the same
 * handlers, and RegisterCommands installs the console's own commands. The destructor stops the
 * thread before clearing the queue, so nothing is pushed during the clear.
 */
#include "ServerConsole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "Engine/VantorContext.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorStream.h"
#include "Multiplayer/NetMachine.h"
#include "Scripting/CommandHandlers.h"

using namespace Vantor3D;

namespace
{

// ProcessInput drops a trimmed line longer than this whole; it does not cut it.
constexpr size_t CONSOLE_LINE_MAX = 255;
// One byte of the reader's buffer is kept back, so a full line holds at most 4095 bytes.
constexpr size_t INPUT_LINE_MAX = 4096;
// Lines of /commandline.txt longer than a console line are cut here.
constexpr size_t COMMAND_FILE_LINE_MAX = 4096;

// Finaliser handed to the queue; it matches the new char[] in pushLine.
void FinaliseInputEvent(void* pItem)
{
	delete[] static_cast<char*>(pItem);
}

} // namespace

CServerConsole::CServerConsole(IConsoleHost& host, CCommandHandlers& commands)
	: m_Host(host), m_Commands(commands), m_InputQueue(FinaliseInputEvent)
{
}

CServerConsole::~CServerConsole()
{
	StopInputThread();
	m_InputQueue.Clear();
}

void CServerConsole::RegisterCommands()
{
	m_Commands.AddCommandHandler(new CSayCommandHandler(&m_Host), "say");
	m_Commands.AddCommandHandler(new CExitCommandHandler(&m_Host), "quit");
	m_Commands.AddCommandHandler(new CExitCommandHandler(&m_Host), "exit");
	m_Commands.SetUnhandledCommandHandler(new CUnhandledCommandHandler2(&m_Host));
}

void CServerConsole::ReplayCommandFile(const char* path)
{
	Context* pContext = GetContext();
	if (!pContext)
		return;
	Strong<Stream> pStream = Strong<Stream>::Adopt(pContext->GetFileSystem()->Open(path, false));
	if (pStream.IsNull())
		return;

	CTextReader reader(pStream);
	std::string line;
	char32_t c;
	// A NUL character ends the replay as end of file does.
	while (reader.ReadCharacter(c) && c != 0)
	{
		if (c == '\r')
			continue;
		if (c == '\n')
		{
			// Only a '\n' runs the collected text, so text after the last newline is not run;
			// empty lines are passed on as they are.
			m_Commands.ConsoleCommand(line.c_str(), nullptr, true);
			line.clear();
			continue;
		}
		if (line.size() < COMMAND_FILE_LINE_MAX)
			line += c > 255 ? '?' : static_cast<char>(c);
	}
}

// ---- input on the main thread ----

void CServerConsole::ProcessInput()
{
	// Pump is called only when the readable list is empty and the queue is signalled.
	if (m_InputQueue.Count() == 0 && m_InputQueue.IsSignalled())
		m_InputQueue.Pump();
	for (size_t i = 0; i < m_InputQueue.Count(); ++i)
	{
		char* pLine = static_cast<char*>(m_InputQueue.GetEvent(i));
		size_t uLength = strlen(pLine);
		// Strips the whole run of trailing CR and LF, so "say hi\r\n" becomes "say hi", length 6.
		while (uLength > 0 && (pLine[uLength - 1] == '\n' || pLine[uLength - 1] == '\r'))
			pLine[--uLength] = '\0';
		if (uLength == 0 || uLength > CONSOLE_LINE_MAX)
			continue;
		m_Commands.ConsoleCommandOnly(pLine, m_Host.GetConsoleClient(), true);
	}
	m_InputQueue.Flush();
}

// ---- console input thread ----

bool CServerConsole::StartInputThread()
{
	struct CInputThread : public Thread
	{
		explicit CInputThread(CServerConsole* pConsole) : Thread("InputThread"), m_pConsole(pConsole) {}
		int Main() override { return m_pConsole->InputThreadMain(); }
		CServerConsole* m_pConsole;
	};
	// Reset before starting, so a thread started again after StopInputThread does not exit at
	// once.
	m_bInputThreadStop = false;
	m_pInputThread = std::make_unique<CInputThread>(this);
	if (!m_pInputThread->Start())
	{
		// Dropping the failed thread object leaves StopInputThread with nothing to join.
		m_pInputThread.reset();
		return false;
	}
	return true;
}

void CServerConsole::StopInputThread()
{
	if (!m_pInputThread)
		return;
	// The loop checks this flag at least every 100 ms, so Join returns soon after.
	m_bInputThreadStop = true;
	m_pInputThread->Join();
	m_pInputThread.reset();
}

// A quit comes from the console, a script or SIGINT; at the end of input the thread
// only waits for it.
int CServerConsole::InputThreadMain()
{
	char szBuffer[INPUT_LINE_MAX];
	size_t uFilled = 0;
	bool bEndOfInput = false;

	auto pushLine = [this](const char* data, size_t length) {
		char* pLine = new char[length + 1];
		memcpy(pLine, data, length);
		pLine[length] = '\0';
		m_InputQueue.Push(pLine);
	};

	while (!m_bInputThreadStop.load() && !m_Host.IsQuitting())
	{
		// After end of input or a poll error, stdin is no longer read; the loop only idles until a
		// stop or a quit.
		if (bEndOfInput)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			continue;
		}
		pollfd input = {STDIN_FILENO, POLLIN, 0};
		int iReady = poll(&input, 1, 100);
		if (iReady < 0 && errno != EINTR)
			bEndOfInput = true;
		if (iReady <= 0)
			continue;
		// Reads into the free tail of the buffer, always leaving one byte unused.
		ssize_t iRead = read(STDIN_FILENO, szBuffer + uFilled, sizeof(szBuffer) - 1 - uFilled);
		if (iRead < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (iRead <= 0)
		{
			// A partial line still pending at end of input is handed over without a newline.
			if (uFilled)
				pushLine(szBuffer, uFilled);
			uFilled = 0;
			bEndOfInput = true;
			continue;
		}
		uFilled += static_cast<size_t>(iRead);

		// Hand over every complete line; a line that fills the buffer goes as it is.
		size_t uStart = 0;
		for (size_t i = 0; i < uFilled; ++i)
		{
			if (szBuffer[i] == '\n')
			{
				// Each pushed line keeps its '\n', which ProcessInput strips.
				pushLine(szBuffer + uStart, i + 1 - uStart);
				uStart = i + 1;
			}
		}
		// A buffer filled to 4095 bytes with no newline is pushed whole, so reading can go on.
		if (uStart == 0 && uFilled == sizeof(szBuffer) - 1)
		{
			pushLine(szBuffer, uFilled);
			uStart = uFilled;
		}
		// Moves the unfinished tail to the front: the 10 bytes "ab\ncdefghi" push "ab\n" and keep
		// 7.
		memmove(szBuffer, szBuffer + uStart, uFilled - uStart);
		uFilled -= uStart;
	}
	return 0;
}
