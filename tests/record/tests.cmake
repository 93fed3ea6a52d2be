# The port record: one owner per open port, calls in flight, ports closed
# under their reads, writes, drains and monitors, the wake signal.
add_jvm_test(NAME record.port_record CLASS kvo.record.PortRecordTest PRELOAD velksim LABELS record)
set(VELK_CLOSE_ROUNDS 200 CACHE STRING "Rounds of close and reopen under reads and monitors (the full run: 5000)")
add_jvm_test(NAME record.close CLASS kvo.record.CloseTest PRELOAD velksim
  ENV "VELK_CLOSE_ROUNDS=${VELK_CLOSE_ROUNDS}" LABELS record)
# The wake signal of a close: chosen, never another library's, and a thread
# that blocks it is neither flooded nor left waiting.
add_jvm_test(NAME record.wake_signal CLASS kvo.record.WakeSignalTest PRELOAD velksim LABELS record)
# Every candidate for the wake signal is another library's: the calls that
# wait on the line wait in slices, and a close still ends within one.
add_jvm_test(NAME record.no_wake_signal CLASS kvo.record.NoWakeSignalTest PRELOAD velksim LABELS record)
