# The firmware's layers, bottom up: the folders of each and the layers its code may include.
# CMake gives each layer's library the include directories of exactly these layers, and
# cmake/check_layers.py reads this table to check every #include of the firmware and the ports.
# One call per line: lockfirm_layer(NAME DIRS folder... [USES layer...]), folders from the
# repository root; a folder inside another belongs to its own layer.
#
# access: the primitive accessors of the port that is linked (registers, flash as memory,
# interrupt masking, code addresses); include/reg_access.h and its kind declare them.
lockfirm_layer(access DIRS firmware/port/access sim/port/access)
lockfirm_layer(include DIRS firmware/include USES access)
lockfirm_layer(utils DIRS firmware/utils USES include access)
lockfirm_layer(os DIRS firmware/os USES include access)
lockfirm_layer(chip DIRS firmware/chip USES include access utils)
lockfirm_layer(bsp DIRS firmware/bsp USES include access utils chip)
lockfirm_layer(platform DIRS firmware/platform USES include access utils chip bsp)
lockfirm_layer(engine DIRS firmware/engine USES include access utils os platform)
lockfirm_layer(ble DIRS firmware/ble USES include access utils os platform)
lockfirm_layer(hal DIRS firmware/hal USES include access utils os platform engine)
lockfirm_layer(logic DIRS firmware/logic USES include access utils os platform engine hal)
lockfirm_layer(ble_protocol DIRS firmware/hal/ble_protocol USES include access utils os platform engine ble hal logic)
lockfirm_layer(startup DIRS firmware/startup USES include access utils os chip bsp platform)
lockfirm_layer(port DIRS firmware/port USES include access utils chip bsp platform startup)
lockfirm_layer(sim_port DIRS sim/port USES include access utils chip bsp platform startup simboard)
# Outside the firmware: the simulated board, which only the host port may see.
lockfirm_layer(simboard DIRS sim/board sim/radio)
