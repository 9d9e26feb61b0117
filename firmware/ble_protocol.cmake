# The BLE application protocol of an image: LOCKFIRM_BLE_PROTOCOL names the delivered one (host:
# BLE carries host frames and the factory test only; a or b: that phone protocol as well). Every
# image of every setting is built; the delivered one is named lockfirm, the others
# lockfirm-<protocol>.
set(LOCKFIRM_BLE_PROTOCOLS host a b CACHE INTERNAL "BLE protocols an image can carry")
set(LOCKFIRM_BLE_PROTOCOL "host" CACHE STRING "BLE protocol of the delivered image: host, a or b")
set_property(CACHE LOCKFIRM_BLE_PROTOCOL PROPERTY STRINGS ${LOCKFIRM_BLE_PROTOCOLS})
if(NOT LOCKFIRM_BLE_PROTOCOL IN_LIST LOCKFIRM_BLE_PROTOCOLS)
  message(FATAL_ERROR "LOCKFIRM_BLE_PROTOCOL must be one of ${LOCKFIRM_BLE_PROTOCOLS}, not ${LOCKFIRM_BLE_PROTOCOL}")
endif()

# Protocol A's default key and password are provisioning settings: read from the file named by
# LOCKFIRM_PROVISIONING, or generated at random once per build folder.
set(LOCKFIRM_PROVISIONING "" CACHE FILEPATH "protocol A provisioning file (key=, password=); empty: generate one")
set(lockfirm_secrets ${LOCKFIRM_PROVISIONING})
if(NOT lockfirm_secrets)
  set(lockfirm_secrets ${CMAKE_BINARY_DIR}/provisioning/protocol-a.keys)
  if(NOT EXISTS ${lockfirm_secrets})
    file(READ /dev/urandom rnd LIMIT 80 HEX)
    string(SUBSTRING "${rnd}" 0 32 gen_key)
    # Six decimal digits a person can type into the phone application; bytes from 250 up are
    # skipped so that every digit is equally likely.
    set(gen_pwd "")
    foreach(i RANGE 16 79)
      string(LENGTH "${gen_pwd}" have)
      if(have EQUAL 6)
        break()
      endif()
      math(EXPR at "${i} * 2")
      string(SUBSTRING "${rnd}" ${at} 2 byte)
      math(EXPR value "0x${byte}")
      if(value LESS 250)
        math(EXPR digit "${value} % 10")
        string(APPEND gen_pwd ${digit})
      endif()
    endforeach()
    file(WRITE ${lockfirm_secrets} "# protocol A default key and password of this build folder\nkey=${gen_key}\npassword=${gen_pwd}\n")
    file(CHMOD ${lockfirm_secrets} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  message(STATUS "protocol A provisioning: no LOCKFIRM_PROVISIONING given, this build's key and password are in ${lockfirm_secrets}")
endif()
file(STRINGS ${lockfirm_secrets} secret_lines)
set(vn_key "")
set(vn_pwd "")
foreach(line IN LISTS secret_lines)
  if(line MATCHES "^[ \t]*key[ \t]*=[ \t]*([0-9A-Fa-f]+)[ \t]*$")
    set(vn_key ${CMAKE_MATCH_1})
  elseif(line MATCHES "^[ \t]*password[ \t]*=[ \t]*([^ \t]+)[ \t]*$")
    set(vn_pwd ${CMAKE_MATCH_1})
  endif()
endforeach()
string(LENGTH "${vn_key}" key_len)
string(LENGTH "${vn_pwd}" pwd_len)
if(NOT key_len EQUAL 32)
  message(FATAL_ERROR "${lockfirm_secrets}: key= needs 32 hexadecimal digits")
endif()
if(pwd_len EQUAL 6)
  string(HEX "${vn_pwd}" vn_pwd)  # six characters as they are
elseif(NOT (pwd_len EQUAL 12 AND vn_pwd MATCHES "^[0-9A-Fa-f]+$"))
  message(FATAL_ERROR "${lockfirm_secrets}: password= needs 6 characters or 12 hexadecimal digits")
endif()
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " vn_key_bytes "${vn_key}")
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "static_cast<s8>(0x\\1), " vn_pwd_bytes "${vn_pwd}")
set(vornel_provisioning_src ${CMAKE_BINARY_DIR}/generated/vornel_provisioning.cpp)
file(CONFIGURE OUTPUT ${vornel_provisioning_src} CONTENT
"// Generated from ${lockfirm_secrets}: protocol A's defaults for a blank key record.
#include \"vornel_fsm.h\"
extern \"C\" {
const u8 vornel_aes_skey[AES_KEY_LEN] = {${vn_key_bytes}};
const s8 vornel_pwd[VN_PWD_LEN] = {${vn_pwd_bytes}};
}
" @ONLY)

function(lockfirm_protocol_library name layer)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES LOCKFIRM_LAYER ${layer})
  lockfirm_link_layer(${name} ${layer})
  target_link_libraries(${name} PRIVATE lockfirm_code)
  lockpack_warnings(${name} FIRMWARE)
endfunction()

file(GLOB vornel_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/logic/vornel_*.cpp)
file(GLOB zembra_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/logic/zembra_*.cpp)
lockfirm_protocol_library(fw_vornel logic ${vornel_srcs} ${vornel_provisioning_src})
lockfirm_protocol_library(fw_zembra logic ${zembra_srcs})
# How BLE writes, the start-up and the authentication callback are wired in each image.
foreach(p IN LISTS LOCKFIRM_BLE_PROTOCOLS)
  lockfirm_protocol_library(fw_wire_${p} ble_protocol ${CMAKE_CURRENT_SOURCE_DIR}/hal/ble_protocol/${p}.cpp)
endforeach()
set(LOCKFIRM_PROTOCOL_LIBS_host fw_wire_host)
set(LOCKFIRM_PROTOCOL_LIBS_a fw_wire_a fw_vornel)
set(LOCKFIRM_PROTOCOL_LIBS_b fw_wire_b fw_zembra)

# Image names and the CMake target of each protocol's simulated firmware.
foreach(p IN LISTS LOCKFIRM_BLE_PROTOCOLS)
  if(p STREQUAL LOCKFIRM_BLE_PROTOCOL)
    set(LOCKFIRM_IMAGE_NAME_${p} lockfirm CACHE INTERNAL "")
    set(LOCKFIRM_SIM_TARGET_${p} lockfirm_sim CACHE INTERNAL "")
  else()
    set(LOCKFIRM_IMAGE_NAME_${p} lockfirm-${p} CACHE INTERNAL "")
    set(LOCKFIRM_SIM_TARGET_${p} lockfirm_sim_${p} CACHE INTERNAL "")
  endif()
endforeach()
set(LOCKFIRM_SECRETS_FILE ${lockfirm_secrets} CACHE INTERNAL "protocol A provisioning file in use")
