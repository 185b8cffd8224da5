# The tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR). The Wine prefix
# and its environment come from the test preset.
find_program(SENDARO_WINESERVER wineserver REQUIRED)
find_program(SENDARO_WINEBOOT wineboot REQUIRED)

# Starts a persistent Wine server (it needs the prefix's folder), then creates the prefix (on the
# first run) with it: without one, each program whose output is piped waits for the previous
# one's server to time out. A server left over from an interrupted run is stopped first. The
# server's output goes to /dev/null, or CTest would wait for it to end.
# The list of retries (below) starts empty with every run.
set(SENDARO_RETRY_LOG ${CMAKE_BINARY_DIR}/Testing/wine-retries.log)
add_test(NAME wine_start COMMAND sh -c
  "rm -f '${SENDARO_RETRY_LOG}' && mkdir -p \"$WINEPREFIX\" && { '${SENDARO_WINESERVER}' -k 2>/dev/null; '${SENDARO_WINESERVER}' -p >/dev/null 2>&1; } && '${SENDARO_WINEBOOT}' --init >/dev/null 2>&1")
add_test(NAME wine_stop COMMAND ${SENDARO_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# Left out of loopback_tests under Wine (README.md lists them too):
#
# Wine reports a connection reset by the peer as an orderly close (the receive returns 0 where
# Windows fails it with WSAECONNRESET), so the loopback tests that tell the two apart cannot pass
# under it: TcpClientPeerTest.GracefulCheckRaisesOnReset, the reset row of
# ConnectionContractTest/OverLoopback.EndingsAfterTheLastByte, and
# TcpClientEndTest.GivenUpWhileSendingResets (that Wine's own socket does send the reset is seen
# from a Linux peer instead). Checked with a Linux peer that resets: Wine's recv returns 0. The
# exchange tables run over the in-memory connection and keep every row.
#
# Every time-limit test runs: the limits are kept by select, which Wine honours, not by the
# socket's own time-outs (SO_RCVTIMEO, SO_SNDTIMEO), which Wine 8 ignores.
set(SENDARO_WINE_ARGUMENTS_loopback_tests
  --gtest_filter=-TcpClientPeerTest.GracefulCheckRaisesOnReset:ConnectionContractTest/OverLoopback.EndingsAfterTheLastByte:TcpClientEndTest.GivenUpWhileSendingResets)

# The tests that start sendaro.exe again and again may, under load, meet a start of Wine that
# fails (the program ends with exit code 1 and no output at all, which no path of it produces).
# Those tests alone run once more after a failure; each retry is printed in the test's output and
# appended to Testing/wine-retries.log, so that a test that fails now and then is still seen.
set(SENDARO_RETRY_ONCE sh ${CMAKE_CURRENT_SOURCE_DIR}/program/windows/retry-once.sh)

# The end-to-end rows and the peer tests: the Linux test programs start sendaro.exe under Wine
# (program_tests_windows and peer_tests_windows in the Linux build, see CMakeLists.txt), against
# the same scripted server and the same real servers as the Linux binary. A Linux build folder
# builds them first; the release preset's by default.
set(SENDARO_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/release"
  CACHE PATH "Linux build folder that builds the test programs that run sendaro.exe")
add_test(NAME host_tests_build COMMAND ${CMAKE_COMMAND} --build ${SENDARO_HOST_BUILD}
  --target program_tests_windows peer_tests_windows)
set_tests_properties(host_tests_build PROPERTIES FIXTURES_SETUP host_tests)
# Only the rows that run the binary: the in-process rows run in the Windows program_tests.
add_test(NAME program_tests_windows COMMAND ${SENDARO_RETRY_ONCE} program_tests_windows
  ${SENDARO_HOST_BUILD}/tests/program_tests_windows
  --gtest_filter=Cases/SendaroBinary.*:SendaroOutputFile.*:BinaryTimeLimit.*)
# The same program in a Japanese locale (ANSI code page 932), with Shift_JIS file names. The
# locale must exist on the Linux side (scripts/install-deps makes it).
add_test(NAME japanese_locale_windows COMMAND ${SENDARO_RETRY_ONCE} japanese_locale_windows
  ${SENDARO_HOST_BUILD}/tests/program_tests_windows --gtest_filter=JapaneseLocale.*)
set_tests_properties(japanese_locale_windows PROPERTIES
  LABELS program FIXTURES_REQUIRED "wine;host_tests" TIMEOUT 300)
set_tests_properties(program_tests_windows PROPERTIES
  LABELS program FIXTURES_REQUIRED "wine;host_tests" TIMEOUT 300)
add_test(NAME peer_tests_windows COMMAND ${SENDARO_RETRY_ONCE} peer_tests_windows
  ${SENDARO_HOST_BUILD}/tests/peer_tests_windows)
set_tests_properties(peer_tests_windows PROPERTIES
  LABELS peers FIXTURES_REQUIRED "wine;host_tests" TIMEOUT 600)
set_tests_properties(program_tests_windows japanese_locale_windows peer_tests_windows PROPERTIES
  ENVIRONMENT SENDARO_RETRY_LOG=${SENDARO_RETRY_LOG})

# The Windows platform's own tests once more in a Japanese locale (ANSI code page 932): paths,
# settings values and names with Shift_JIS bytes, whose second byte may be a backslash.
add_test(NAME windows_tests_japanese COMMAND windows_tests)
set_tests_properties(windows_tests_japanese PROPERTIES LABELS system FIXTURES_REQUIRED wine
  ENVIRONMENT "LANG=ja_JP.UTF-8;LC_ALL=ja_JP.UTF-8;SENDARO_RETRY_LOG=${SENDARO_RETRY_LOG}")
