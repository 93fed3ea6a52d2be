# Services of the port-discovery driver.
add_jvm_test(NAME driver.services CLASS kvo.driver.DriverServicesTest PRELOAD velksim LABELS driver)
