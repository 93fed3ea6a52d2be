# Timed reads, writes, drains and breaks through the JVM.
add_jvm_test(NAME transfer.read CLASS kvo.transfer.ReadTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.read_simulated CLASS kvo.transfer.SimulatedReadTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.write_drain CLASS kvo.transfer.WriteDrainTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.large_write CLASS kvo.transfer.LargeWriteTest PRELOAD velksim LABELS transfer)
