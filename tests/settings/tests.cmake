# Line settings of an open port: serial parameters and the driver record,
# modem lines, flow control and control characters.
add_jvm_test(NAME settings.serial_params CLASS kvo.settings.SerialParamsTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.modem_lines CLASS kvo.settings.ModemLinesTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.flow_control CLASS kvo.settings.FlowControlTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.plain_pty CLASS kvo.settings.PtyLineTest PRELOAD velksim LABELS settings)
