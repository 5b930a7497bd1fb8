# Every deployment value, once. deployment_values.h, the shell variants
# (qos_variant_deployment) and the test harness's variant builds
# (generated/deployment/values.json) are all made from this list; a new value
# is one line here and its field in shell::Deployment.
#
#   qos_deployment_value(CACHE_VARIABLE KIND DEFAULT FIELD DOC [COMPILED VARIABLE])
# KIND    TEXT: a string_view; FILE: a path whose text is compiled in;
#         BYTES (uint64) and SECONDS (uint32): positive whole numbers, checked;
#         FLAG: an option, compiled as a bool.
# FIELD   the shell::Deployment field; the header's constant is its k-name
#         (update_pubkey: kUpdatePubkey).
# COMPILED  the variable worked out from the cache one that the header takes
#         (deployment.cmake sets it); a variant replaces this one.
qos_deployment_value(QOS_PANEL_URL TEXT "https://panel.example.com/" panel_url
  "The panel's root address")
qos_deployment_value(QOS_UPDATE_ENDPOINT TEXT "" update_endpoint
  "Update endpoint (default: the panel's origin + /downloads/latest.json)"
  COMPILED QOS_UPDATE_ENDPOINT_VALUE)
qos_deployment_value(QOS_UPDATE_PUBKEY TEXT "" update_pubkey
  "Release-signing public key: base64 of the minisign public key file")
qos_deployment_value(QOS_VERSION TEXT "0.5.0" version "The shell's version")
qos_deployment_value(QOS_OPENER_PROGRAM TEXT "/usr/bin/xdg-open" opener_program
  "Program that opens addresses in the system's handlers")
qos_deployment_value(QOS_PKEXEC_PROGRAM TEXT "/usr/bin/pkexec" pkexec_program
  "Program that runs a command as the administrator after asking")
qos_deployment_value(QOS_UPDATE_MAX_MANIFEST_BYTES BYTES 1048576 update_max_manifest_bytes
  "Largest update manifest the shell reads")
qos_deployment_value(QOS_UPDATE_MAX_PACKAGE_BYTES BYTES 536870912 update_max_package_bytes
  "Largest release package the shell downloads")
qos_deployment_value(QOS_UPDATE_STALL_SECONDS SECONDS 60 update_stall_seconds
  "An update transfer fails when a whole window this long brings under 10 bytes/s")
qos_deployment_value(QOS_UPDATE_TASK_CEILING_SECONDS SECONDS 3600 update_task_ceiling_seconds
  "The start-up update task's transfers, check and download together, end after this long")
qos_deployment_value(QOS_UPDATE_LOCK_WAIT_SECONDS SECONDS 300 update_lock_wait_seconds
  "An installation that waits this long for another one fails")
qos_deployment_value(QOS_UPDATE_RESTORE_WINDOW_SECONDS SECONDS 60 update_restore_window_seconds
  "The administrator's installer puts a replaced version back only this long after the update")
qos_deployment_value(QOS_EXTRA_TRUSTED_CERT FILE "" extra_trusted_cert_pem
  "PEM of one extra trusted certificate (test and demo builds only)"
  COMPILED QOS_EXTRA_TRUSTED_CERT_PEM)
qos_deployment_value(QOS_UPDATE_DANGEROUS_INSECURE_TRANSPORT FLAG OFF update_insecure_transport
  "Let the updater fetch over plain http (its dangerousInsecureTransportProtocol); test builds only")
