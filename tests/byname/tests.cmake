# Ports prepared by name and taken over by a later open.
add_jvm_test(NAME byname.life_cycle CLASS kvo.byname.ByNameTest PRELOAD velksim LABELS byname)
