// The signed-in user's verified second factors, as the sign-in pages route by them.
import { getBackendClient } from "../backend";
import { needsSecondFactor, type Factor } from "./rules";

export async function hasSecondFactor(): Promise<boolean> {
  const { data } = await getBackendClient().auth.getUser();
  return needsSecondFactor(data.user?.factors as Factor[] | undefined);
}
